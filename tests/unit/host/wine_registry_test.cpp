// The lookups against the real registry and profiles folder of a Wine prefix. They
// write under HKEY_LOCAL_MACHINE and C:\Users, so they run only under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/identifiers.h"
#include "platform/path.h"
#include "support/program_folder.h"
#ifdef _WIN32
#include "platform/win_support.h"
#endif

namespace zerlin::test {
namespace {

// Both conditions are needed: the separator tells a Windows build, and the variable tells a Wine
// prefix. On a Windows machine without the variable the tests are skipped and its registry is left
// alone.
bool under_wine() { return platform::path_separator() == '\\' && std::getenv("WINEPREFIX") != nullptr; }

// Returns 0 when the command succeeds. Its output is discarded, so callers see only the status and
// must quote names with spaces themselves.
int reg(const std::string& args) { return std::system(("reg " + args + " >NUL 2>&1").c_str()); }

class WineHostTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp(), but GoogleTest still calls TearDown(), which
    // therefore repeats the check.
    if (!under_wine()) GTEST_SKIP() << "writes to HKEY_LOCAL_MACHINE and C:\\Users: runs only in a Wine prefix";
    ProgramFolderTest::SetUp();
    setup_logs("debug");
    // Also cleans beforehand, in case an interrupted run left keys or the profile behind.
    clean();
  }
  void TearDown() override {
    if (!under_wine()) return;
    clean();
    ProgramFolderTest::TearDown();
  }
  // The results are ignored on purpose, since deleting a key that does not exist fails and is the
  // normal case here. The error_code overload likewise keeps remove_all from throwing.
  void clean() {
    for (const char* view : {"/reg:64", "/reg:32"}) {
      reg(std::string("delete HKLM\\SOFTWARE\\TeamViewer /f ") + view);
      reg(std::string("delete HKLM\\SOFTWARE\\LiteManager /f ") + view);
    }
    std::error_code ec;
    std::filesystem::remove_all(platform::to_path("C:\\Users\\Пётр-тест"), ec);
  }
};

TEST_F(WineHostTest, TeamViewerInEitherView) {
  // The steps build on each other: 417 stays in the 32-bit view while the 64-bit value added next
  // takes precedence, and then both are overwritten with 0.
  ASSERT_EQ(reg("add HKLM\\SOFTWARE\\TeamViewer /v ClientID /t REG_DWORD /d 417 /f /reg:32"), 0);
  EXPECT_EQ(host::get_teamviewer_id(), std::optional<std::string>("417"));

  ASSERT_EQ(reg("add HKLM\\SOFTWARE\\TeamViewer /v ClientID /t REG_SZ /d 1234567890 /f /reg:64"), 0);
  EXPECT_EQ(host::get_teamviewer_id(), std::optional<std::string>("1234567890"));

  ASSERT_EQ(reg("add HKLM\\SOFTWARE\\TeamViewer /v ClientID /t REG_DWORD /d 0 /f /reg:64"), 0);
  ASSERT_EQ(reg("add HKLM\\SOFTWARE\\TeamViewer /v ClientID /t REG_DWORD /d 0 /f /reg:32"), 0);
  EXPECT_EQ(host::get_teamviewer_id(), std::nullopt);
  // A value of 0 is present though unusable, so no step may log the "not found" warning.
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("[WARNING]"), std::string::npos) << l;
}

TEST_F(WineHostTest, LiteManagerTwoLevelsDownInThe64BitView) {
  ASSERT_EQ(reg("add \"HKLM\\SOFTWARE\\LiteManager\\v4\\Server\\Parameters\" /v \"ID (read only)\" /t REG_SZ /d "
                "LM-777 /f /reg:64"),
            0);
  EXPECT_EQ(host::get_litemanager_id(), std::optional<std::string>("LM-777"));

  // The 32-bit view is not searched.
  reg("delete HKLM\\SOFTWARE\\LiteManager /f /reg:64");
  ASSERT_EQ(reg("add HKLM\\SOFTWARE\\LiteManager /v \"ID (read only)\" /t REG_SZ /d LM-32 /f /reg:32"), 0);
  EXPECT_EQ(host::get_litemanager_id(), std::nullopt);
}

#ifdef _WIN32
// reg.exe cannot write an unpaired surrogate; the API can, and a broken installer
// might. Such a text is no value, with an error line, not a lossy U+FFFD.
TEST_F(WineHostTest, ClientIdThatIsNotValidUtf16) {
  HKEY key = nullptr;
  // KEY_WOW64_64KEY selects the 64-bit view whatever the bitness of the test program, matching the
  // /reg:64 that clean() deletes.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TeamViewer", 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // D800 opens a surrogate pair, but the digit 3 cannot close it. The size passed on is in bytes
  // and includes the terminator: five units of two bytes, 10 in all.
  const wchar_t value[] = {L'1', L'2', wchar_t(0xD800), L'3', L'\0'};
  const LONG set = ::RegSetValueExW(key, L"ClientID", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
  ::RegCloseKey(key);
  // Checked only after the key is closed, because a failed ASSERT leaves the test at once.
  ASSERT_EQ(set, ERROR_SUCCESS);
  ASSERT_EQ(reg("add HKLM\\SOFTWARE\\TeamViewer /v ClientID /t REG_DWORD /d 417 /f /reg:32"), 0);
  EXPECT_EQ(host::get_teamviewer_id(), std::optional<std::string>("417"));
  // Exactly one error is expected: the 64-bit view logs it, and the 32-bit view then gives 417
  // without another.
  int errors = 0;
  for (const auto& l : log_lines()) errors += l == "[ERROR] Произошла ошибка при чтении реестра";
  EXPECT_EQ(errors, 1);
}
#endif

TEST_F(WineHostTest, CyrillicProfileFoundByTheProfileScan) {
  std::string dir = "C:\\Users\\Пётр-тест\\AppData\\Roaming\\anydesk";
  std::filesystem::create_directories(platform::to_path(dir));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // lookup. Binary mode keeps \r\n as written, and the \r must not end up in the identifier.
  std::ofstream(platform::to_path(dir + "\\system.conf"), std::ios::binary) << "ad.anynet.id=852\r\n";
  // No other profile of the prefix holds anydesk.
  EXPECT_EQ(host::get_anydesk_id(), std::optional<std::string>("852"));
  EXPECT_EQ(host::get_user_appdata("anydesk"), std::optional<std::string>("C:\\Users\\Пётр-тест\\AppData\\Roaming"));
}

}  // namespace
}  // namespace zerlin::test
