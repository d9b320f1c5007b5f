/*
 * Checks how settings JSON is read, written and repaired, comparing files byte for byte and log
 * lines by prefix or in full. Each StoreTest case works in its own temporary program folder: it
 * plants a file, calls read_config_file, write_json_file, create_json_file or keep_malformed_copy,
 * then inspects the result through read_file and log_lines. Bare names such as "out.json" given to
 * write_json_file land in that folder. The log is part of the checked result, so the order and
 * wording of messages matter as much as the files. DumpTest and Utf8Test need no folder and call
 * pure text functions.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/utf8.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"

namespace zerlin::settings {
namespace {
namespace fs = std::filesystem;
using test::ProgramFolderTest;

// Read in binary, so the CR LF line ends of the fixture count in the comparison. A missing fixture
// reads as an empty string and shows up as a content mismatch, not as an open error.
std::string fixture(const std::string& name) {
  return test::slurp(platform::to_path(std::string(ZERLIN_TEST_FIXTURES) + "/settings/" + name));
}

class StoreTest : public ProgramFolderTest {
 protected:
  // The base SetUp must run first: setup_logs builds its path from folder_. Level "debug" is
  // needed because the first test below expects a [DEBUG] line.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("debug");
  }
};

TEST_F(StoreTest, FirstStartWritesServiceDefaultsByteForByte) {
  auto doc = read_config_file(folder_, "service.json", service_data(), true);
  ASSERT_TRUE(doc);
  // The returned document and the file are checked separately: the caller gets the defaults at
  // once, without a second read.
  EXPECT_EQ(*doc, service_data());
  EXPECT_EQ(read_file("service.json"), fixture("service.json.default"));

  std::string full = path("service.json");
  auto lines = log_lines();
  // An ASSERT, so that a short log ends the test here instead of indexing past the end below.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[WARNING] Файл конфига '" + full + "' отсутствует.");
  EXPECT_EQ(lines[1], "[INFO] Данные записаны в '" + full + "'");
  // rfind with position 0 can match only at index 0, which makes it a prefix test; the rest of the
  // long dump is left unchecked.
  EXPECT_EQ(lines[2].rfind("[DEBUG] {'service': {'updater_mode': 1, 'updater_name': 'updater.exe'", 0), 0u)
      << lines[2];
}

TEST_F(StoreTest, ConnectDefaultsByteForByte) {
  auto doc = read_config_file(folder_, "connect.json", connect_data(), true);
  ASSERT_TRUE(doc);
  EXPECT_EQ(read_file("connect.json"), fixture("connect.json.default"));
  // Both slots auto-detect; speed and TCP port are texts, the type a number.
  for (const auto& slot : (*doc)["atol"]) {
    EXPECT_EQ(slot["type_connect"], 0);
    EXPECT_TRUE(slot["com_baudrate"].is_string());
    EXPECT_TRUE(slot["ip_port"].is_string());
  }
}

TEST_F(StoreTest, TextFormatRules) {
  Document doc = Document::parse(R"({"z": 1, "a": {"empty_obj": {}, "empty_arr": [], "arr": [1, 2.5, "x"]},
    "fraction": 12.0, "big": 9007199254740993, "neg": -3, "t": true, "n": null,
    "text": "Тест \"q\" \\ / \n\r\t\b\f \u0001 \u001f", "key7": 7})");
  write_json_file(doc, "out.json");
  const std::string expected =
      "{\r\n"
      "    \"z\": 1,\r\n"
      "    \"a\": {\r\n"
      "        \"empty_obj\": {},\r\n"
      "        \"empty_arr\": [],\r\n"
      "        \"arr\": [\r\n"
      "            1,\r\n"
      "            2.5,\r\n"
      "            \"x\"\r\n"
      "        ]\r\n"
      "    },\r\n"
      "    \"fraction\": 12.0,\r\n"
      "    \"big\": 9007199254740993,\r\n"
      "    \"neg\": -3,\r\n"
      "    \"t\": true,\r\n"
      "    \"n\": null,\r\n"
      "    \"text\": \"Тест \\\"q\\\" \\\\ / \\n\\r\\t\\b\\f \\u0001 \\u001f\",\r\n"
      "    \"key7\": 7\r\n"
      "}";
  EXPECT_EQ(read_file("out.json"), expected);
}

// The input is already in the writer's own layout, so that after one added key any other
// difference is a loss in the round trip. The keys are deliberately out of alphabetical order to
// expose sorting.
TEST_F(StoreTest, RoundTripKeepsOrderNumberKindsAndCyrillic) {
  const std::string text =
      "{\r\n    \"я\": \"Организация «Ромашка»\",\r\n    \"b\": 12.0,\r\n    \"a\": 12,\r\n"
      "    \"licenses\": {\r\n        \"7\": {\r\n            \"name\": \"x\"\r\n        }\r\n    }\r\n}";
  write_file("r.json", text);
  auto doc = read_config_file(folder_, "r.json", Document());
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)["b"].is_number_float());
  EXPECT_TRUE((*doc)["a"].is_number_integer());
  (*doc)["added"] = "last";
  write_json_file(*doc, "r.json");
  auto again = read_file("r.json");
  // The last three characters of the text are CR, LF and "}". Cutting them leaves the last member
  // open for the comma and the new key, which must come at the end.
  EXPECT_EQ(again, text.substr(0, text.size() - 3) + ",\r\n    \"added\": \"last\"\r\n}");
}

struct MalformedCase {
  const char* name;
  std::string bytes;
};

TEST_F(StoreTest, MalformedFilesWithCreateAreKeptAsCopyAndReplaced) {
  const MalformedCase cases[] = {
      {"empty file", ""},
      {"truncated", "{\"service\": {"},
      {"text after the value", "{} {}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"service\": {}}"},
      {"not JSON", "updater_mode=1"},
  };
  // The copy's name carries the clock's local time: 2024-05-01 07:30:05 gives the suffix
  // 20240501-073005. With a real clock the name could not be predicted.
  test::FakeClock clock(2024, 5, 1, 7, 30, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows across the cases, so each search starts after the lines that were there
    // before; otherwise a later case would find the first case's warning.
    const size_t before = log_lines().size();
    write_file("service.json", c.bytes);
    auto doc = read_config_file(folder_, "service.json", service_data(), true);
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc, service_data());
    EXPECT_EQ(read_file("service.json"), fixture("service.json.default"));
    std::string copy = "service.json.corrupt-20240501-073005";
    // The copy must hold the original bytes, including an empty file and the byte-order mark,
    // since the file itself now holds the defaults.
    EXPECT_EQ(read_file(copy), c.bytes);
    auto lines = log_lines();
    std::string full = path("service.json");
    auto at = std::find(lines.begin() + before, lines.end(), "[WARNING] Файл конфига '" + full + "' имеет некорректный формат данных");
    ASSERT_NE(at, lines.end());
    // The copy's message is expected directly after the warning, so the next element must exist
    // before it is read.
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(*(at + 1), "[WARNING] Копия файла конфига с некорректными данными сохранена в '" + path(copy) + "'");
    // The next case produces the same copy name at the same fake time; removing this one proves
    // that each case makes its own.
    fs::remove(platform::to_path(path(copy)));
  }
}

// A copy that cannot be made (here a folder already holds its name) is reported with
// the system's reason alone.
TEST_F(StoreTest, MalformedCopyThatCannotBeMadeGivesTheSystemsReason) {
  test::FakeClock clock(2024, 5, 1, 7, 30, 5);
  write_file("notice_outbox.json", "{broken");
  const std::string copy = path("notice_outbox.json.corrupt-20240501-073005");
  // A folder with something in it takes the copy's name, so that a plain file copy onto it fails.
  fs::create_directories(platform::to_path(copy) / "inside");
  std::error_code expected;
  // The test makes the same failing copy itself to learn the system's message, whose wording
  // differs between platforms.
  fs::copy_file(platform::to_path(path("notice_outbox.json")), platform::to_path(copy),
                fs::copy_options::overwrite_existing, expected);
  ASSERT_TRUE(expected);
  const size_t before = log_lines().size();
  keep_malformed_copy(folder_, "notice_outbox.json");
  const auto lines = log_lines();
  // Exactly four lines are added, at before to before + 3; the error is the second and the
  // system's reason the last.
  ASSERT_EQ(lines.size(), before + 4);
  EXPECT_EQ(lines[before + 1], "[ERROR] Не удалось сохранить копию файла конфига '" + path("notice_outbox.json") + "'");
  EXPECT_EQ(lines[before + 3], "  OSError: " + expected.message());
}

TEST_F(StoreTest, MalformedWithoutCreateLeavesFileUntouched) {
  write_file("service.json", "{broken");
  EXPECT_FALSE(read_config_file(folder_, "service.json", service_data(), false));
  EXPECT_EQ(read_file("service.json"), "{broken");
  // Counts the direct entries of the program folder: the logs folder and service.json make 2, so a
  // copy or a leftover temporary would make 3.
  EXPECT_EQ(std::distance(fs::directory_iterator(platform::to_path(folder_)), fs::directory_iterator()), 2)
      << "no copy, nothing new beside logs and the file";
}

TEST_F(StoreTest, MissingWithoutCreateCreatesNothing) {
  // The create argument is left out here, which pins its default: a missing file is not made
  // unless asked for.
  EXPECT_FALSE(read_config_file(folder_, "service.json", service_data()));
  EXPECT_FALSE(exists("service.json"));
  EXPECT_EQ(log_lines()[0], "[WARNING] Файл конфига '" + path("service.json") + "' отсутствует.");
}

// Bytes that are not UTF-8 and a folder in the file's place are not treated as malformed JSON.
// Even with create set they throw StoreError, and the file is not replaced by defaults.
TEST_F(StoreTest, OtherReadFailuresGoToTheCaller) {
  write_file("bad.json", "{\"a\": \"\xFF\xFE\"}");
  EXPECT_THROW(read_config_file(folder_, "bad.json", service_data(), true), StoreError);
  EXPECT_EQ(read_file("bad.json"), "{\"a\": \"\xFF\xFE\"}") << "not replaced";

  fs::create_directories(platform::to_path(path("dir.json")));
  EXPECT_THROW(read_config_file(folder_, "dir.json", service_data(), true), StoreError);
}

// write_json_file does not make the parent folder and reports the failure in the log instead of
// throwing; create_json_file makes the folder first. The same target is used for both to show the
// difference.
TEST_F(StoreTest, WriteIntoMissingFolderFailsButCreateMakesIt) {
  Document rec = {{"a", 1}};
  std::string target = platform::join_path(path("date"), "1.json");
  write_json_file(rec, target);
  EXPECT_FALSE(exists("date"));
  // The step that failed and the system's reason follow on the same line.
  const std::string head = "[ERROR] Не удалось записать данные в '" + target + "'. cannot create '" + target + ".tmp-";
  EXPECT_EQ(log_lines().back().rfind(head, 0), 0u) << log_lines().back();
#ifndef _WIN32
  EXPECT_TRUE(log_lines().back().ends_with(": No such file or directory (errno 2)")) << log_lines().back();
#endif

  create_json_file(path("date"), "1.json", rec);
  EXPECT_EQ(read_file(platform::join_path("date", "1.json")), "{\r\n    \"a\": 1\r\n}");
  // One more line follows the success message, so it stands second from the end.
  EXPECT_EQ(log_lines()[log_lines().size() - 2], "[INFO] Данные записаны в '" + target + "'");
}

// The document cannot be turned into text, so this failure comes from the content and not from the
// disk. The old file must survive it all the same.
TEST_F(StoreTest, FailedWriteKeepsPreviousContent) {
  write_file("service.json", "{\"old\": 1}");
  Document bad = {{"text", std::string("\xFF")}};  // not UTF-8: cannot be written
  write_json_file(bad, "service.json");
  EXPECT_EQ(read_file("service.json"), "{\"old\": 1}");
  const std::string head = "[ERROR] Не удалось записать данные в '" + path("service.json") + "'. ";
  EXPECT_EQ(log_lines().back().rfind(head, 0), 0u) << log_lines().back();
  EXPECT_GT(log_lines().back().size(), head.size()) << "the reason follows";
  // No temporary file is left behind.
  for (auto& e : fs::directory_iterator(platform::to_path(folder_)))
    EXPECT_EQ(platform::from_path(e.path().filename()).find(".tmp"), std::string::npos);
}

// A regular file named "blocker" stands where a parent folder is needed, so "blocker/date" cannot
// be created on any platform.
TEST_F(StoreTest, CreateFailsWhenFolderCannotBeMade) {
  write_file("blocker", "a file where a folder should be");
  create_json_file(path("blocker/date"), "x.json", Document{{"a", 1}});
  auto line = log_lines();
  auto it = std::find_if(line.begin(), line.end(), [](const std::string& l) {
    return l.rfind("[ERROR] Не удалось записать данные при создании файла: '", 0) == 0;
  });
  ASSERT_NE(it, line.end());
  ASSERT_NE(it + 1, line.end());
  EXPECT_EQ((it + 1)->rfind("  at ", 0), 0u) << "failure details follow";
}

// The mask depends on the whole path notification, authentication, bot_token: the same key under
// "other" stays readable. The dump uses Python notation, with True, False, None and single quotes,
// so the quote in "it's" comes out escaped.
TEST(DumpTest, MasksBotTokenOnlyAtItsPlace) {
  Document doc = Document::parse(R"({"a": "it's", "n": 1.5, "b": [true, false, null, 3, {}, []],
     "notification": {"authentication": {"bot_token": "123:SECRET", "chat_id": "42"}},
     "other": {"authentication": {"bot_token": "visible"}}})");
  EXPECT_EQ(to_dump(doc),
            "{'a': 'it\\'s', 'n': 1.5, 'b': [True, False, None, 3, {}, []], "
            "'notification': {'authentication': {'bot_token': '********', 'chat_id': '42'}}, "
            "'other': {'authentication': {'bot_token': 'visible'}}}");
}

// The rejected cases sit at the edges of the encoding. C0 AF is a two-byte spelling of "/" (2F),
// ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last
// code point. D0 alone lacks its second byte.
TEST(Utf8Test, Validation) {
  struct Case {
    const char* name;
    std::string s;
    bool ok;
  } cases[] = {
      {"ascii", "abc", true},
      {"cyrillic", "Тест", true},
      {"4-byte", "\xF0\x9F\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"truncated", "\xD0", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.s), c.ok);
  }
}

}  // namespace
}  // namespace zerlin::settings
