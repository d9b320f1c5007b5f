/*
 * Checks how a log file is searched for the FN that stands beside a given serial. LinePattern
 * decides one line held in memory, while find_fn_in_log reads a file in blocks and must reach the
 * same answer wherever the blocks cut the text. A scan has three kinds of outcome that the tests
 * keep apart: an FN, nullopt when no line decides, and an exception for unreadable input or a stop
 * request. The fixture writes the text to a log file and scans it, with small ScanOptions forcing
 * the paths for long lines. The last groups compare the fast UTF-8 and needle kernels with scalar
 * references and raise stop requests before and during a scan.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "base/stop.h"
#include "base/utf8.h"
#include "base/utf8_internal.h"
#include "platform/path.h"
#include "support/program_folder.h"
#include "validation/log_scan.h"
#include "validation/log_scan_internal.h"

namespace zerlin::test {
namespace {
using validation::LinePattern;
using validation::ScanError;
using validation::ScanOptions;
using validation::find_fn_in_log;
namespace scan_internal = validation::scan_internal;

// Pins the exact pattern text: the keys are escaped, so "=" becomes "\=", the comma must follow
// the serial digits directly, and the lazy gap picks the nearest FN key that fits. The closing \b
// rejects digits that run into a word character.
TEST(ValidationLinePattern, DefaultKeysBuildThePatternTheLogsNeed) {
  LinePattern p("serialNumber=", "fnNumber=");
  EXPECT_EQ(p.source(), "serialNumber\\=(\\d+),.*?fnNumber\\=(\\d+)\\b");
}

// Rows with matches set to false leave serial and fn empty, because those two are compared only
// when there is a match. A failed ASSERT_EQ ends the whole test, so rows after the first wrong
// verdict are not tried.
TEST(ValidationLinePattern, Lines) {
  struct Case {
    const char* name;
    std::string serial_key, fn_key, line;
    bool matches;
    std::string serial, fn;
  };
  const std::string S = "serialNumber=", F = "fnNumber=";
  // The rows fall into three groups: what may stand between and after the digits, which key wins
  // when several fit, and keys made of pattern characters. In "serialNumber=123, fnNumber=456abc,
  // fnNumber=789." the first FN fails at the word boundary, the lazy gap stretches on, and 789 is
  // taken.
  const std::vector<Case> cases = {
      {"the example line", S, F, "serialNumber=123, model=x, fnNumber=456 ok", true, "123", "456"},
      {"no comma right after the serial", S, F, "serialNumber=123 , model=x, fnNumber=456", false, "", ""},
      {"FN digits run into letters", S, F, "serialNumber=123, fnNumber=456abc", false, "", ""},
      {"a later FN key fits", S, F, "serialNumber=123, fnNumber=456abc, fnNumber=789.", true, "123", "789"},
      {"the nearest FN key that fits", S, F, "serialNumber=1, fnNumber=2 fnNumber=3", true, "1", "2"},
      {"Cyrillic letter right after the FN digits", S, F, "serialNumber=123, fnNumber=456ф", false, "", ""},
      {"Cyrillic word after a space", S, F, "serialNumber=123, fnNumber=456 Чек", true, "123", "456"},
      {"underscore is a word character", S, F, "serialNumber=123, fnNumber=456_", false, "", ""},
      {"FN at the end of the line", S, F, "Касса serialNumber=00106700000001, fnNumber=9960440300123456", true,
       "00106700000001", "9960440300123456"},
      {"first match from the left", S, F, "serialNumber=1, x serialNumber=2, fnNumber=3", true, "1", "3"},
      {"serial digits must follow the key at once", S, F, "serialNumber= 1, fnNumber=3", false, "", ""},
      {"FN key missing", S, F, "serialNumber=123, model=x", false, "", ""},
      {"keys with pattern characters, literal", "sn(1).x=", "fn[2]+", "sn(1).x=123, fn[2]+456", true, "123", "456"},
      {"a dot in a key is not any character", "sn(1).x=", "fn[2]+", "sn(1)Ax=123, fn[2]+456", false, "", ""},
      {"parentheses are not a group", "sn(1).x=", "fn[2]+", "sn1.x=123, fn[2]+456", false, "", ""},
      {"plus is not a repeat", "sn(1).x=", "fn[2]+", "sn(1).x=123, fn2+456", false, "", ""},
      {"more pattern characters", "a^$|?*{}\\b", "\\d=", "a^$|?*{}\\b7, \\d=8", true, "7", "8"},
      {"Cyrillic keys", "ЗН ККТ:", "ФН:", "ЗН ККТ:555, ФН:777", true, "555", "777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinePattern p(c.serial_key, c.fn_key);
    auto m = p.match(c.line);
    ASSERT_EQ(m.has_value(), c.matches) << c.line;
    if (m) {
      EXPECT_EQ(m->serial, c.serial);
      EXPECT_EQ(m->fn, c.fn);
    }
  }
}

// The character under test opens the serial key and closes the FN key, so it is tried both at the
// start of the pattern and right before a digit group. For "+" the line is "+S12, F+34" and must
// give 12 and 34.
TEST(ValidationLinePattern, EscapedKeysMatchOnlyThemselves) {
  // Every printable ASCII character and a control character, each as a whole key.
  for (int c = 1; c < 128; ++c) {
    // Lines are split at the line feed before they are matched, so a key holding one could never
    // be found.
    if (c == '\n') continue;
    std::string key(1, static_cast<char>(c));
    if ((c >= '0' && c <= '9')) continue;  // a digit key would run into the digits
    SCOPED_TRACE(c);
    LinePattern p(key + "S", "F" + key);
    auto m = p.match(key + "S12, F" + key + "34");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->serial, "12");
    EXPECT_EQ(m->fn, "34");
  }
}

// The scans of one test share a single file name, so a new call to log() replaces the text of the
// one before. Take the answer of one scan before writing the next text.
class ValidationLogScan : public ProgramFolderTest {
 protected:
  std::string log(const std::string& text) {
    write_file("cash.log", text);
    return path("cash.log");
  }
  // The keys are fixed here, so a test varies only the text, the serial and the options.
  // Exceptions from the scan pass straight through to the EXPECT_THROW of the caller.
  std::optional<std::string> scan(const std::string& text, const std::optional<std::string>& serial,
                                  ScanOptions o = {}) {
    return find_fn_in_log(log(text), "serialNumber=", "fnNumber=", serial, o);
  }
};

// Serial 123 stands in two lines, with 456 and then 789; the earlier line wins even though the
// later one is newer. Serial 12 finds nothing, since a prefix of 123 is not equal to it.
TEST_F(ValidationLogScan, TheFirstLineNamingTheRegisterDecides) {
  std::string text =
      "2024-05-01 10:00:00 Старт кассы\n"
      "2024-05-01 10:00:01 serialNumber=999, fnNumber=111\n"
      "2024-05-01 10:00:02 serialNumber=123, model=x, fnNumber=456 ok\n"
      "2024-05-01 10:00:03 serialNumber=123, model=x, fnNumber=789 ok\n";
  EXPECT_EQ(scan(text, "123"), "456");
  EXPECT_EQ(scan(text, "999"), "111");
  EXPECT_EQ(scan(text, "12"), std::nullopt);
}

// Leading zeros count: a numeric comparison would make 0123 and 123 the same register and return
// the FN of the wrong one.
TEST_F(ValidationLogScan, SerialsCompareAsText) {
  std::string text = "serialNumber=123, fnNumber=456\n";
  EXPECT_EQ(scan(text, "0123"), std::nullopt);
  EXPECT_EQ(scan(text, std::nullopt), std::nullopt);  // a serial that is not a text
  EXPECT_EQ(scan("serialNumber=0123, fnNumber=456\n", "0123"), "456");
}

TEST_F(ValidationLogScan, LineEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> fn;
  };
  // The lone CR at the end of the file has no line feed after it, yet the FN before it still
  // counts. An empty file is an ordinary "not found", not an error.
  const std::vector<Case> cases = {
      {"CRLF: the CR is not part of the line", "x\r\nserialNumber=1, fnNumber=2\r\n", "2"},
      {"last line without a line end", "x\nserialNumber=1, fnNumber=2", "2"},
      {"CR only at the end of the file", "serialNumber=1, fnNumber=2\r", "2"},
      {"a line end between serial and FN splits them", "serialNumber=1, \nfnNumber=2\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.text, "1"), c.fn);
  }
}

// The check covers the text up to and including the deciding line, so the place of the bad bytes
// matters: the same bad line throws before the hit and goes unnoticed after it.
TEST_F(ValidationLogScan, TextThatIsNotUtf8) {
  const std::string bad = "плохо \xff\xfe текст\n";
  const std::string hit = "serialNumber=1, fnNumber=2\n";
  // Before the deciding line: an error.
  EXPECT_THROW(scan("ok\n" + bad + hit, "1"), ScanError);
  // In the deciding line itself.
  EXPECT_THROW(scan("serialNumber=1, fnNumber=2 \xc3\x28\n", "1"), ScanError);
  // After it: never read.
  EXPECT_EQ(scan(hit + bad, "1"), "2");
  // A sequence cut off at the end of the file.
  EXPECT_THROW(scan("Чек\xd0", "1"), ScanError);
  // Surrogates and overlong forms are not UTF-8 either.
  EXPECT_THROW(scan("\xed\xa0\x80\n" + hit, "1"), ScanError);
  // C0 AF is a two-byte spelling of "/", which UTF-8 allows only as the single byte 2F.
  EXPECT_THROW(scan("\xc0\xaf\n" + hit, "1"), ScanError);
  try {
    // The offset counts from 0 at the start of the file, not of the line: "ab", the line feed and
    // "cd" take bytes 0 to 4, so FF is byte 5.
    scan("ab\ncd\xff\n", "1");
    // Reached only if the scan did not throw; without it a scan that accepted the bad byte would
    // pass the test.
    FAIL();
  } catch (const ScanError& e) {
    EXPECT_NE(std::string(e.what()).find("at byte 5"), std::string::npos) << e.what();
  }
}

// A log that cannot be read must not look like a log without the register, so both cases throw
// instead of returning nullopt. The folder exists under the name of a log, which a mere check for
// existence would let through.
TEST_F(ValidationLogScan, MissingFileOrFolder) {
  EXPECT_THROW(find_fn_in_log(path("нет.log"), "serialNumber=", "fnNumber=", "1"), ScanError);
  std::filesystem::create_directories(platform::to_path(path("dir.log")));
  EXPECT_THROW(find_fn_in_log(path("dir.log"), "serialNumber=", "fnNumber=", "1"), ScanError);
}

// Small blocks put line ends, needles and multi-byte characters on every boundary.
TEST_F(ValidationLogScan, SameAnswerForEveryBlockSize) {
  std::string text;
  // Serials run from 1000 to 1006 and repeat every seven lines, while the FN is the line's own
  // index. Serial 1003 therefore comes first at i = 3 and must give 3, not the 10 of its next
  // line.
  for (int i = 0; i < 300; ++i)
    text += "2024-05-01 10:00:00 [" + std::to_string(i) + "] Чек №" + std::to_string(i) +
            " напечатан serialNumber=" + std::to_string(1000 + i % 7) + ", fnNumber=" + std::to_string(i) + "\r\n";
  text += "serialNumber=55, модель, fnNumber=77 конец\n";
  // A line of the loop takes at least 86 bytes, so it never fits a block of 64 or 65. The odd
  // sizes shift the cuts against the text, and 1 MiB holds the whole log at once. Serial 4242 is
  // absent, which drives the scan through to the end of the file.
  for (std::size_t block : {64u, 65u, 97u, 128u, 4096u, 1u << 20}) {
    SCOPED_TRACE(block);
    ScanOptions o;
    o.block_size = block;
    EXPECT_EQ(scan(text, "55", o), "77");
    EXPECT_EQ(scan(text, "1003", o), "3");
    EXPECT_EQ(scan(text, "4242", o), std::nullopt);
  }
}

// Lines far longer than the buffer decide as short ones do: the small options make
// every line here long, the default ones a line of 5 MiB.
TEST_F(ValidationLogScan, LinesOfAnyLengthDecide) {
  const std::string wide(5000, 'y');
  std::string cyr;
  for (int i = 0; i < 3000; ++i) cyr += "ж";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> fn;  // for the serial 1
  };
  // The row with serial 9 shows that a line has one match only: 9 with FN 8 is the leftmost, so
  // serial 1 later in that line is ignored and the next line gives 4. Where 9 has no comma after
  // it, no match starts there and serial 1 in the same line decides.
  const std::vector<Case> cases = {
      {"a mismatch in a long line is not missed", "a\nserialNumber=1, " + wide + " fnNumber=3\nserialNumber=1, fnNumber=4\n",
       "3"},
      {"the FN key far after the comma", "serialNumber=1, " + cyr + wide + cyr + " fnNumber=3 " + wide + "\n", "3"},
      {"a long text before the key", wide + cyr + "serialNumber=1, fnNumber=3\n", "3"},
      {"the first key with digits and a comma decides, whose FN is far away",
       "serialNumber=9, " + wide + " fnNumber=8 serialNumber=1, fnNumber=3\nserialNumber=1, fnNumber=4\n", "4"},
      {"keys without a comma after the digits start nothing",
       "serialNumber=9 " + wide + " serialNumber=1, " + wide + "fnNumber=3\n", "3"},
      {"no FN key after the serial: passed over", "serialNumber=1, " + wide + " fnNumber=\nserialNumber=1, fnNumber=4\n",
       "4"},
      {"FN digits running into a letter, the next FN key fits",
       "serialNumber=1, fnNumber=35ж " + wide + " fnNumber=36_ fnNumber=37\n", "37"},
      {"the last line without a line end", "x\nserialNumber=1, " + wide + " fnNumber=3", "3"},
      {"CRLF", "serialNumber=1, " + wide + " fnNumber=3\r\n", "3"},
      {"a CR inside the line is any character", "serialNumber=1, \r" + wide + " fnNumber=3\r\n", "3"},
      {"a line end splits serial and FN", "serialNumber=1, " + wide + "\nfnNumber=3\n", std::nullopt},
  };
  // Blocks of 64 bytes are far below the 5000 bytes of the filler, so the scan has to carry its
  // state across many blocks: whether a serial was found, and whether it is the wanted one.
  ScanOptions small;
  small.block_size = 64;
  small.max_digits = 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.text, "1", small), c.fn);
    EXPECT_EQ(scan(c.text, "1"), c.fn);  // the same with the whole line in the buffer
  }
  const std::string mib(5u << 20, 'z');
  EXPECT_EQ(scan("serialNumber=1, " + mib + " fnNumber=3\nserialNumber=1, fnNumber=4\n", "1"), "3");
  // The first line is settled by serial 2 between two runs of 5 MiB. The scan must pass over the
  // rest of that line and start afresh on the next one, which gives 4.
  EXPECT_EQ(scan(mib + "serialNumber=2, fnNumber=3 " + mib + "\nserialNumber=1, fnNumber=4\n", "1"), "4");
}

// Every line up to the deciding one and all of that line stay checked, wherever the
// buffer cuts them.
TEST_F(ValidationLogScan, LongLinesAreCheckedAsUtf8) {
  std::string cyr;
  // Each letter is two bytes, 400 in total. After the 27 bytes of "serialNumber=1, fnNumber=5 "
  // the letters start at odd offsets, so a cut at an even offset falls inside one and must not be
  // taken for a broken character.
  for (int i = 0; i < 200; ++i) cyr += "ж";
  ScanOptions o;
  o.block_size = 64;
  o.max_digits = 16;
  const std::string hit = "serialNumber=1, fnNumber=5\n";
  EXPECT_EQ(scan(cyr + "\n" + hit, "1", o), "5");
  EXPECT_THROW(scan(cyr + "\xff" + cyr + "\n" + hit, "1", o), ScanError);
  // In the deciding line, after its FN.
  EXPECT_THROW(scan("serialNumber=1, fnNumber=5 " + cyr + "\xd0\x28" + cyr + "\n", "1", o), ScanError);
  // The bad byte comes after the line feed of the deciding line and so must not spoil the answer,
  // even if it was read in the same block.
  EXPECT_EQ(scan("serialNumber=1, fnNumber=5 " + cyr + "\n\xff", "1", o), "5");
  try {
    // The two runs of letters fill bytes 0 to 799, so the unfinished C3 is byte 800. The number
    // must stay a file offset after many blocks have been dropped from the buffer.
    scan(cyr + cyr + "\xc3", "1", o);  // cut off at the end of the file
    FAIL();
  } catch (const ScanError& e) {
    EXPECT_NE(std::string(e.what()).find("at byte 800"), std::string::npos) << e.what();
  }
}

// The digits after a key are looked at up to max_digits bytes, in short and long
// lines alike; longer numbers are not numbers to the scan.
TEST_F(ValidationLogScan, DigitsBeyondTheBound) {
  struct Case {
    const char* name;
    std::string line, serial;
    std::optional<std::string> fn;
  };
  // The bound is 8 bytes here: 12345678 fits and 123456789 does not. A number over the bound is
  // skipped as a whole and not cut to its first 8 digits, which could name another register.
  const std::vector<Case> cases = {
      {"serial at the bound", "serialNumber=12345678, fnNumber=5", "12345678", "5"},
      {"FN at the bound", "serialNumber=1, fnNumber=12345678", "1", "12345678"},
      {"a longer serial starts no match, a later key may",
       "serialNumber=123456789, fnNumber=5 serialNumber=1, fnNumber=6", "1", "6"},
      {"a longer serial never decides", "serialNumber=123456789, fnNumber=5", "123456789", std::nullopt},
      {"a longer FN is passed over", "serialNumber=1, fnNumber=123456789 fnNumber=7", "1", "7"},
      {"a longer FN alone: no match", "serialNumber=1, fnNumber=123456789", "1", std::nullopt},
      {"bytes count: four two-byte digits fill the bound", "serialNumber=1, fnNumber=٣٣٣٣", "1", "٣٣٣٣"},
      {"bytes count: five two-byte digits are too many", "serialNumber=1, fnNumber=٣٣٣٣٣ fnNumber=2", "1", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bare lines are at most 61 bytes and fit a block of 64; the 300 bytes put in front make
    // them outgrow it. The bound must give the same result on both paths.
    for (const std::string& before : {std::string(), std::string(300, 'x')}) {
      for (std::size_t block : {64u, 1u << 20}) {
        ScanOptions o;
        o.block_size = block;
        o.max_digits = 8;
        EXPECT_EQ(scan(before + c.line + "\n", c.serial, o), c.fn) << before.size() << " " << block;
      }
    }
  }
}

// Random lines of keys, digits, commas and other text: the scan, with every line
// long or short, gives what the pattern gives on each whole line in memory.
TEST_F(ValidationLogScan, AgreesWithThePatternOnWholeLines) {
  // Serves as the reference: it sees whole lines in memory and knows nothing of blocks.
  const LinePattern pattern("serialNumber=", "fnNumber=");
  // Ready-made pieces such as "serialNumber=1," make matches frequent enough to matter, while the
  // single characters break them in many ways.
  const std::vector<std::string> pieces = {"serialNumber=", "fnNumber=", "1", "2", "٣", ",", ", ", " ", "ж",
                                           "a", "_", "\r", "serialNumber=1,", "fnNumber=2 ", "\n"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(17);
  for (int round = 0; round < 100; ++round) {
    std::string text;
    const std::size_t n = rng() % 120;
    for (std::size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    // Digit runs stay under the bound, so that it plays no part.
    std::size_t run = 0, longest = 0;
    for (char ch : text) {
      const auto u = static_cast<unsigned char>(ch);
      run = (ch >= '0' && ch <= '9') || u == 0xD9 || u == 0xA3 ? run + 1 : 0;  // "٣" is D9 A3
      longest = std::max(longest, run);
    }
    // The pattern used directly has no digit bound but the scan has one of 16 bytes, so a longer
    // run could make the two differ rightly. Such rounds are left out.
    if (longest > 16) continue;
    const std::string file = log(text);
    for (const std::string serial : {"1", "11", "2"}) {
      std::optional<std::string> want;
      // Replays the scan's rule by hand: split at line feeds, drop one CR at the end, and stop at
      // the first line whose match has the wanted serial. With no line feed left, lf becomes the
      // text size and from moves past it, which ends the loop.
      for (std::size_t from = 0; from <= text.size();) {
        std::size_t lf = std::min(text.find('\n', from), text.size());
        std::string_view line(text.data() + from, lf - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto m = pattern.match(line); m && m->serial == serial) {
          want = m->fn;
          break;
        }
        from = lf + 1;
      }
      for (std::size_t block : {64u, 1u << 20}) {
        ScanOptions o;
        o.block_size = block;
        o.max_digits = 16;
        ASSERT_EQ(find_fn_in_log(file, "serialNumber=", "fnNumber=", serial, o), want)
            << "serial " << serial << ", block " << block << ":\n" << text;
      }
    }
  }
}

// The vector kernels against the byte-at-a-time ones.
TEST(ValidationScanKernels, Utf8CheckAgreesWithTheReference) {
  SCOPED_TRACE(scan_internal::kernel());
  // The values sit on both sides of the limits in UTF-8: 80 and BF bound the continuation bytes,
  // and 90, 9F, A0 and 8F bound the second byte after the leads F0, ED, E0 and F4.
  const unsigned char probe[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
                                 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  // The four bytes under test go to offsets 30 and 62, so they straddle offsets 32 and 64, where
  // vector code that works in blocks of 16, 32 or 64 bytes has its seams.
  std::string buf(70, 'a');
  for (int lead = 0; lead < 256; ++lead)
    for (unsigned char b2 : probe)
      for (unsigned char b3 : {0x41, 0x80, 0xa0, 0xbf, 0xc2})
        for (unsigned char b4 : {0x41, 0x80})
          for (std::size_t at : {std::size_t{30}, std::size_t{62}}) {
            std::string s = buf;
            s[at] = static_cast<char>(lead);
            s[at + 1] = static_cast<char>(b2);
            s[at + 2] = static_cast<char>(b3);
            s[at + 3] = static_cast<char>(b4);
            // The first three lengths cut the text after one, two or three bytes of the sequence;
            // the full length leaves plain letters behind it.
            for (std::size_t len : {at + 1, at + 2, at + 3, s.size()}) {
              bool want = utf8_internal::valid_scalar(s.data(), len);
              ASSERT_EQ(is_valid_utf8(std::string_view(s.data(), len)), want)
                  << "lead " << lead << " " << int(b2) << " " << int(b3) << " at " << at << " len " << len;
            }
          }
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "Ж", "€", "𝄞", "\n", "\x80", "\xd0", "\xe2\x82", "\xf0\x9d\x84"};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    std::size_t n = rng() % 200;
    // Even rounds draw from the first five pieces only, which are whole characters, so the text is
    // valid. Odd rounds may add stray or cut-off bytes. Without the even rounds long valid texts
    // would hardly occur, so keep the whole characters first in the list.
    for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % (round % 2 ? pieces.size() : 5)];
    ASSERT_EQ(is_valid_utf8(std::string_view(s.data(), s.size())), utf8_internal::valid_scalar(s.data(), s.size())) << round;
  }
  // Fixed answers for the reference itself, since agreement alone would also hold if both checks
  // were wrong in the same way.
  EXPECT_TRUE(utf8_internal::valid_scalar("Чек", 6));
  EXPECT_FALSE(utf8_internal::valid_scalar("\xf4\x90\x80\x80", 4));  // above U+10FFFF
}

TEST(ValidationScanKernels, NeedleSearchAgreesWithTheReference) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string hay;
    std::size_t n = rng() % 300;
    // Four letters only, so that partial and overlapping hits are common. The text may be empty or
    // shorter than the needle, but the needle has at least one character.
    for (std::size_t i = 0; i < n; ++i) hay += "ab,c"[rng() % 4];
    std::string needle;
    std::size_t k = 1 + rng() % 6;
    for (std::size_t i = 0; i < k; ++i) needle += "ab,c"[rng() % 4];
    const char* b = hay.data();
    const char* e = hay.data() + hay.size();
    ASSERT_EQ(scan_internal::find_needle(b, e, needle), scan_internal::find_needle_scalar(b, e, needle))
        << "'" << needle << "' in '" << hay << "'";
  }
}

// Even a log whose very first line would decide must throw here, because the request is looked at
// before the first block.
TEST_F(ValidationLogScan, AStopRequestEndsTheScanBetweenBlocks) {
  // Raised before: no block is read, and there is no result to mistake for "not found".
  request_stop();
  EXPECT_THROW(scan("serialNumber=123, fnNumber=456\n", "123"), validation::ScanStopped);
}

// The counterpart of the test above, with the same text and serial: it shows that the exception
// there comes from the request. When both run in one process it also fails if a request outlives
// its test.
TEST_F(ValidationLogScan, WithoutAStopRequestTheSameScanDecides) {
  EXPECT_EQ(scan("serialNumber=123, fnNumber=456\n", "123"), "456");
}

#ifndef _WIN32
// A log that grows while it is read (a pipe here): the stop raised after the first
// part ends the scan before the deciding line, which comes far more than a block later.
TEST_F(ValidationLogScan, AStopRequestDuringTheScanEndsIt) {
  const std::string fifo = path("growing.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The scan closes its end early; a late write must fail, not end the test process.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  // Opening a pipe for writing waits until a reader opens it, so the writer needs its own thread
  // and the stop cannot be raised before the scan has opened the log.
  std::thread writer([&] {
    // All of it fits a pipe's buffer: the writer never waits for the reader.
    std::ofstream out(fifo, std::ios::binary);
    out << "2024-05-01 10:00:00 Старт кассы\n" << std::flush;
    // Must come before the filler and the deciding line are written. By the time the scan can
    // reach that line, the request has already been raised.
    request_stop();
    const std::string filler(4000, 'x');
    // Ten lines of 4001 bytes make 40010 bytes, about 625 blocks of 64, between the request and
    // the line that would decide.
    for (int i = 0; i < 10; ++i) out << filler << '\n';
    out << "serialNumber=123, fnNumber=456\n";
  });
  ScanOptions small;
  small.block_size = 64;
  small.max_digits = 16;
  EXPECT_THROW(find_fn_in_log(fifo, "serialNumber=", "fnNumber=", std::string("123"), small),
               validation::ScanStopped);
  // The writer may still be writing after the scan has thrown, so it has to finish before the old
  // SIGPIPE handling returns. The check above is an EXPECT so that this line is reached even on
  // failure; destroying an unjoined thread would end the process.
  writer.join();
  ::sigaction(SIGPIPE, &old, nullptr);
}
#endif

}  // namespace
}  // namespace zerlin::test
