// `encrypt` without TEXT reads the text from standard input: one line, its line end
// removed, refused when empty, too long or not UTF-8.
#include <gtest/gtest.h>

#include <sstream>

#include "notify/credentials.h"

namespace zerlin::notify {
namespace {

TEST(ReadSecretLineTest, OneLineWithoutItsEnd) {
  const std::string longest(kMaxSecretLine, 'x');
  const struct {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
    const char* error;
  } cases[] = {
      {"LF", "123456:ABC-def\n", "123456:ABC-def", ""},
      {"CR LF (a Windows pipe)", "123456:ABC-def\r\n", "123456:ABC-def", ""},
      {"no line end (closed input)", "-100123", "-100123", ""},
      {"only the first line", "first\nsecond\n", "first", ""},
      {"blanks inside and around are the text's", " a b \n", " a b ", ""},
      {"a byte-order mark before it is dropped", "\xEF\xBB\xBFtoken\r\n", "token", ""},
      {"Cyrillic UTF-8", "чат-бот\n", "чат-бот", ""},
      {"the longest", longest + "\n", longest, ""},
      {"empty input (closed at once)", "", std::nullopt, "the text is empty"},
      {"an empty line", "\n", std::nullopt, "the text is empty"},
      {"a line end only after the mark", "\xEF\xBB\xBF\r\n", std::nullopt, "the text is empty"},
      {"one byte too long", longest + "x\n", std::nullopt, "the text is longer than 65536 bytes"},
      {"endless, without a line end", std::string(3 * kMaxSecretLine, 'y'), std::nullopt,
       "the text is longer than 65536 bytes"},
      {"a console's code page (CP866 'чат')", "\xE7\xA0\xE2\n", std::nullopt, "the text is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    std::string error;
    auto line = read_secret_line(in, &error);
    EXPECT_EQ(line, c.expected);
    EXPECT_EQ(error, c.error);
  }
}

TEST(ReadSecretLineTest, LeavesTheRestOfTheInput) {
  std::istringstream in("first\nsecond\n");
  std::string error;
  ASSERT_EQ(read_secret_line(in, &error), "first");
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "second");
}

}  // namespace
}  // namespace zerlin::notify
