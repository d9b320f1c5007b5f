// The iiko server address from config.xml and the AnyDesk identifier from
// system.conf, found through the profile scan in fixture folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <direct.h>
#include <stdio.h>
#endif

#include "base/utf8.h"
#include "host/host_test_support.h"
#include "host/identifiers.h"

namespace zerlin::test {
namespace {

using Lines = std::vector<std::string>;

std::string fixture(const std::string& name) {
  return slurp(platform::to_path(std::string(ZERLIN_TEST_FIXTURES) + "/host/" + name));
}

// Only the lines a lookup writes of its own (the folder search's debug lines dropped).
Lines own_lines(const Lines& all) {
  // rfind with position 0 matches only at the start of the line, so a line that merely contains
  // "{" or "[DEBUG]" further on is kept.
  Lines out;
  for (const auto& l : all)
    if (l.rfind("[DEBUG]", 0) != 0 && l.rfind("{", 0) != 0) out.push_back(l);
  return out;
}

// UTF-16 LE bytes of `text`.
std::string utf16le(std::u16string_view text) {
  std::string out;
  // Works on code units, so a character beyond U+FFFF goes out as its two surrogates: U+1F600 is
  // D83D DE00 and becomes the bytes 3D D8 00 DE. A leading U+FEFF becomes FF FE, the little-endian
  // byte-order mark.
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

using HostFileTest = HostTest;

// Runs each document through the real folder search and compares both the returned address and the
// complete list of the lookup's own log lines, so an unexpected extra line fails a case as well.
TEST_F(HostFileTest, ServerUrlFromConfigXml) {
  const std::string xml_rel = native("Users\\Пётр\\AppData\\Roaming\\iiko\\Cashserver\\config.xml");
  const std::string kError = "[ERROR] Произошла ошибка при чтении файла 'cashserver/config.xml'";
  struct Case {
    const char* name;
    std::optional<std::string> xml;  // nullopt: no config.xml
    std::optional<std::string> expected;
    // Separates two ways of getting no value. A serverUrl directly under the root that has no text
    // of its own is a quiet nullopt; a document that cannot be decoded or parsed, or that has no
    // such direct child, also logs kError.
    bool error = false;
  };
  // The byte escapes keep the non-UTF-8 documents exact whatever the encoding of this source. The
  // unpaired surrogate D800 is written as a string with an explicit length of 2, because its first
  // byte is zero and would otherwise end the literal. Several cases pin that the whole document
  // must decode, not just the address: a bad byte inside a comment is already an error. An
  // encoding name that is not supported is tolerated as long as the bytes are plain ASCII.
  const Case cases[] = {
      {"a realistic file", fixture("config.xml"), "https://кафе-ресто.example:443/resto"},
      {"plain", "<r><serverUrl>http://10.0.0.5:8080/resto</serverUrl></r>", "http://10.0.0.5:8080/resto"},
      {"not trimmed", "<r><serverUrl>  http://srv/resto\n</serverUrl></r>", "  http://srv/resto\n"},
      {"blanks only", "<r><serverUrl>   </serverUrl></r>", "   "},
      {"CDATA", "<r><serverUrl><![CDATA[http://a/?x=1&y=2]]></serverUrl></r>", "http://a/?x=1&y=2"},
      {"empty element", "<r><serverUrl/></r>", std::nullopt},
      {"empty element with a child", "<r><serverUrl><x>t</x></serverUrl></r>", std::nullopt},
      {"only deeper down", "<r><a><serverUrl>http://x</serverUrl></a></r>", std::nullopt, true},
      {"malformed", "<r><serverUrl>http://x</serverUrl>", std::nullopt, true},
      {"empty file", "", std::nullopt, true},
      {"no config.xml", std::nullopt, std::nullopt},
      // Other encodings: decoded by what the document declares, or by its byte-order mark.
      {"declared windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                "<r><serverUrl>http://\xEA\xE0\xF4\xE5.example/\xB9\xA8</serverUrl></r>",
       "http://кафе.example/№Ё"},
      {"declared cp1251, single quotes, capitals", "<?xml version='1.0' encoding='CP1251' ?><r><serverUrl>"
                                                  "\xD1\xE5\xF0\xE2\xE5\xF0</serverUrl></r>",
       "Сервер"},
      {"windows-1251 has no character 0x98", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
                                             "<r><serverUrl>a\x98</serverUrl></r>",
       std::nullopt, true},
      {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><serverUrl>caf\xE9</serverUrl></r>",
       "café"},
      {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><serverUrl>кафе</serverUrl></r>", "кафе"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r><serverUrl>кафе</serverUrl></r>", "кафе"},
      {"UTF-16 LE with a byte-order mark", utf16le(u"\uFEFF<?xml version=\"1.0\" encoding=\"utf-16\"?>"
                                                   u"<r><serverUrl>http://кафе/\U0001F600</serverUrl></r>"),
       "http://кафе/\U0001F600"},
      {"the byte-order mark wins over the declaration",
       utf16le(u"\uFEFF<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><serverUrl>кафе</serverUrl></r>"), "кафе"},
      {"UTF-16 with an unpaired surrogate", utf16le(u"\uFEFF<r><serverUrl>a") + std::string("\x00\xD8", 2) +
                                                 utf16le(u"b</serverUrl></r>"),
       std::nullopt, true},
      {"a stray byte in an undeclared UTF-8 document", "<r><serverUrl>http://caf\xE9/</serverUrl></r>", std::nullopt,
       true},
      {"a stray byte outside the element", "<r><!-- \xC0\xAF --><serverUrl>http://a/</serverUrl></r>", std::nullopt,
       true},
      {"declared UTF-8 holding windows-1251", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><serverUrl>\xEA\xE0"
                                              "</serverUrl></r>",
       std::nullopt, true},
      {"a reference to a surrogate", "<r><serverUrl>a&#xD800;b</serverUrl></r>", std::nullopt, true},
      {"an unknown encoding with ASCII text only", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><r><serverUrl>"
                                                  "http://a/</serverUrl></r>",
       "http://a/"},
      {"an unknown encoding with other bytes", "<?xml version=\"1.0\" encoding=\"koi8-r\"?><r><serverUrl>\xCB\xC1"
                                               "</serverUrl></r>",
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case from an empty profile tree; otherwise the "no config.xml" case would find
    // the file left by the case before it.
    std::filesystem::remove_all(platform::to_path(path("Users")));
    // The search looks for iiko\cashserver; the file lies in iiko\Cashserver (one
    // folder where names ignore capitals).
    std::filesystem::create_directories(platform::to_path(path("Users/Пётр/AppData/Roaming/iiko/cashserver")));
    std::filesystem::create_directories(platform::to_path(path("Users/Пётр/AppData/Roaming/iiko/Cashserver")));
    // When there is no document the folders still exist, so the search succeeds and the lookup
    // reaches the missing file, which is what gives the warning below.
    if (c.xml) write_file(xml_rel, *c.xml);
    EXPECT_EQ(host::get_server_url(), c.expected);
    Lines expected;
    if (!c.xml) expected.push_back("[WARNING] Файл '" + path(xml_rel) + "' не найден.");
    if (c.error) expected.push_back(kError);
    EXPECT_EQ(own_lines(new_entries()), expected);
  }
  // The failures carry details; no line carries what could not be decoded.
  EXPECT_FALSE(detail_lines().empty());
  // Covers the whole log, including the lines own_lines drops. Several cases feed in bytes such as
  // E9 or an unpaired surrogate, and copying them unchanged into an error's details would fail
  // here.
  for (const auto& l : log_lines()) EXPECT_TRUE(is_valid_utf8(l)) << l;
}

// The active session's user decides the profile even when another profile is the only one holding
// the file. The lookup must not fall back to alice's address, and its warning names the path under
// the active user's folder.
TEST_F(HostFileTest, ActiveUserWithoutIikoHidesAnotherProfilesIiko) {
  // An unrelated file, there only so that this profile has a Roaming folder without iiko in it.
  write_file(native("Users\\Иван\\AppData\\Roaming\\readme.txt"), "x");
  write_file(native("Users\\alice\\AppData\\Roaming\\iiko\\cashserver\\config.xml"),
             "<r><serverUrl>http://other</serverUrl></r>");
  sessions_.list = {{1, true, "Иван"}};
  EXPECT_EQ(host::get_server_url(), std::nullopt);
  EXPECT_EQ(own_lines(new_entries()),
            Lines{"[WARNING] Файл '" + appdata("Иван") + native("\\iiko\\Cashserver\\config.xml") + "' не найден."});
}

// Differs from a missing file: here no profile has the program's folder at all, so there is no
// path to name and neither lookup writes a warning. The profile with an empty Roaming folder makes
// sure the scan has something to look through.
TEST_F(HostFileTest, NoFolderFoundGivesNoValueAndNoLineOfItsOwn) {
  std::filesystem::create_directories(platform::to_path(path("Users/alice/AppData/Roaming")));
  EXPECT_EQ(host::get_server_url(), std::nullopt);
  EXPECT_EQ(host::get_anydesk_id(), std::nullopt);
  EXPECT_EQ(own_lines(new_entries()), Lines{});
}

// Checks the value and the one log line, if there is one, for each way the configuration can be
// read. The file is taken line by line, and the first line beginning with ad.anynet.id decides the
// result.
TEST_F(HostFileTest, AnyDeskIdFromSystemConf) {
  const std::string conf_rel = native("Users\\Ольга\\AppData\\Roaming\\anydesk\\system.conf");
  const std::string kError = "[ERROR] Error: ошибка при получении anydesk_id из ";
  struct Case {
    const char* name;
    std::optional<std::string> conf;
    std::optional<std::string> expected;
    // Names the kind of log line expected; it is turned into the full text below because the text
    // contains the path of the test's own folder.
    std::string line;  // "", "missing", "no param" or "error"
  };
  // The value is the text between the first and second '=', with surrounding blanks removed:
  // "ad.anynet.id=12=34" gives 12. An empty value is returned as an empty string, not as nullopt.
  // Bytes that are not UTF-8 matter only up to the deciding line, so the same kind of damage is an
  // error before it and goes unnoticed after it. The byte-order mark literals are split from the
  // text after them because "\xBF" followed by "ad" would be read as one longer hex escape.
  const Case cases[] = {
      {"a realistic file", fixture("system.conf"), "852", ""},
      {"plain", "ad.anynet.id=852\n", "852", ""},
      {"blanks and tabs around", "ad.anynet.id = \t852 \r\n", "852", ""},
      {"no line end", "x=1\nad.anynet.id=417", "417", ""},
      {"empty value", "ad.anynet.id=\n", "", ""},
      {"a second '=' ends the value", "ad.anynet.id=12=34\n", "12", ""},
      {"only the beginning is compared", "ad.anynet.id_old=5\nad.anynet.id=9\n", "5", ""},
      {"Cyrillic lines before it", "ad.anynet.alias=касса\nad.anynet.id=7\n", "7", ""},
      {"reading stops at the deciding line", "ad.anynet.id=7\n\xff\xfe\n", "7", ""},
      {"a byte-order mark before the first line", "\xEF\xBB\xBF" "ad.anynet.id=852\r\n", "852", ""},
      {"a byte-order mark elsewhere is text", "x=1\n\xEF\xBB\xBF" "ad.anynet.id=852\n", std::nullopt, "no param"},
      {"no '=' in the deciding line", "ad.anynet.id\nad.anynet.id=1\n", std::nullopt, "error"},
      {"not UTF-8 before it", "alias=\xff\nad.anynet.id=1\n", std::nullopt, "error"},
      {"indented line does not begin so", "  ad.anynet.id=1\n", std::nullopt, "no param"},
      {"empty file", "", std::nullopt, "no param"},
      {"no file", std::nullopt, std::nullopt, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(platform::to_path(path("Users")));
    std::filesystem::create_directories(platform::to_path(path("Users/Ольга/AppData/Roaming/anydesk")));
    // The anydesk folder exists in every case, so a case without a file tests the missing file and
    // not a failed folder search.
    if (c.conf) write_file(conf_rel, *c.conf);
    EXPECT_EQ(host::get_anydesk_id(), c.expected);
    const std::string conf_path = path(conf_rel);
    Lines expected;
    if (c.line == "missing") expected.push_back("[WARNING] Файл '" + conf_path + "' не найден.");
    if (c.line == "no param") expected.push_back("[WARNING] Параметр 'ad.anynet.id' не найден в '" + conf_path + "'.");
    if (c.line == "error") expected.push_back(kError + conf_path);
    EXPECT_EQ(own_lines(new_entries()), expected);
  }
}

// A profile folder whose name is not Unicode (POSIX: bytes that are not UTF-8;
// Windows: an unpaired surrogate) cannot be named in a path or a line: the scan
// ends with an error line and no value.
TEST_F(HostFileTest, ProfileFolderNameThatIsNotUnicode) {
  namespace fs = std::filesystem;
  // A sound profile with a readable identifier stands beside the bad one. Getting no value below
  // therefore shows that the bad name ends the whole scan instead of being skipped.
  write_file(native("Users\\Анна\\AppData\\Roaming\\anydesk\\system.conf"), "ad.anynet.id=1\n");
#ifdef _WIN32
  // libstdc++'s filesystem cannot name such a folder itself (it converts the name
  // on the way): the C runtime's wide calls make it.
  const std::wstring bad = platform::to_path(path("Users")).wstring() + L"\\x" + wchar_t(0xD800);
  // `made` grows by one folder at a time down to anydesk, while `bad` keeps the profile folder;
  // remove_bad needs both, one as its start and the other as its stopping point.
  std::wstring made = bad;
  if (::_wmkdir(made.c_str()) != 0) GTEST_SKIP() << "this file system cannot hold a name with an unpaired surrogate";
  for (const wchar_t* sub : {L"AppData", L"Roaming", L"anydesk"})
    ASSERT_EQ(::_wmkdir((made += L"\\" + std::wstring(sub)).c_str()), 0);
  FILE* conf = ::_wfopen((made + L"\\system.conf").c_str(), L"wb");
  ASSERT_NE(conf, nullptr);
  std::fputs("ad.anynet.id=2\n", conf);
  std::fclose(conf);
  auto remove_bad = [&] {
    ::_wremove((made + L"\\system.conf").c_str());
    // Removes the deepest folder first, since _wrmdir takes only empty ones, which is also why the
    // file goes before it. Each step cuts the path at its last backslash, and the loop stops once
    // the path is shorter than `bad`, leaving Users alone.
    for (std::wstring dir = made; dir.size() >= bad.size(); dir.resize(dir.rfind(L'\\'))) ::_wrmdir(dir.c_str());
  };
#else
  // D0 opens a two-byte UTF-8 sequence and FF can never continue one, so the name is not valid
  // UTF-8.
  const fs::path bad = platform::to_path(path("Users")) / std::string("\xD0\xFF");
  fs::create_directories(bad / "AppData" / "Roaming" / "anydesk");
  std::ofstream(bad / "AppData" / "Roaming" / "anydesk" / "system.conf") << "ad.anynet.id=2\n";
  auto remove_bad = [&] { fs::remove_all(bad); };
#endif
  EXPECT_EQ(host::get_anydesk_id(), std::nullopt);
  const auto lines = own_lines(new_entries());
  ASSERT_EQ(lines.size(), 1u);
  // Only the beginning is compared, because the text after it depends on the error. The check
  // after this one makes sure the unreadable name did not get into the log as raw bytes.
  EXPECT_EQ(lines[0].rfind("[ERROR] Ошибка при поиске пути пользователя: ", 0), 0u) << lines[0];
  for (const auto& l : log_lines()) EXPECT_TRUE(is_valid_utf8(l)) << l;
  remove_bad();
}

TEST_F(HostFileTest, ProfileScanOnRealFoldersWithCyrillicNames) {
  namespace fs = std::filesystem;
  // The lookup takes this relative path with backslashes on every platform; only the paths used to
  // touch the disk go through native().
  const std::string target = "anydesk\\system.conf";
  // All three profiles hold the file, so its presence cannot decide and the modification times
  // have to.
  for (const char* user : {"Анна", "Пётр", "Default"})
    write_file(native("Users\\" + std::string(user) + "\\AppData\\Roaming\\" + target), "ad.anynet.id=1\n");
  // File times, which every system lets a test set.
  auto set_time = [&](const std::string& user, std::chrono::seconds since_epoch) {
    auto sys = std::chrono::system_clock::time_point(since_epoch);
    // Sets the time of the target file itself, not of the profile folder. last_write_time counts
    // on the file clock, whose epoch may differ from the system clock's, hence the conversion.
    fs::last_write_time(platform::to_path(platform::join_path(appdata(user), native(target))),
                        std::chrono::file_clock::from_sys(sys));
  };
  set_time("Анна", std::chrono::seconds(1700000000));
  set_time("Пётр", std::chrono::seconds(1700000500));
  // The latest time of all goes to Default, so choosing purely by time would pick it; the expected
  // result shows that this profile is passed over.
  set_time("Default", std::chrono::seconds(1800000000));
  // Of the two remaining files Пётр's is 500 seconds newer. What comes back is the profile's
  // Roaming folder, not the path of the file found in it.
  EXPECT_EQ(host::get_user_appdata(target), std::optional<std::string>(appdata("Пётр")));
  // Read without own_lines, which would drop the very debug line being looked for.
  auto lines = new_entries();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[DEBUG] Будет использоваться домашняя директория пользователя: 'Пётр'"),
            lines.end());

  // Now 400 seconds newer than Пётр's file, so the choice must flip. This rules out a result that
  // came from the folder order or was remembered from the first call.
  set_time("Анна", std::chrono::seconds(1700000900));
  EXPECT_EQ(host::get_user_appdata(target), std::optional<std::string>(appdata("Анна")));
}

}  // namespace
}  // namespace zerlin::test
