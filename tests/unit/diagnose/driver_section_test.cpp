// diagnose's driver section against the real registry of a Wine prefix: a driver
// installed only for programs of the other bitness is named, with the package that
// would load it. It rewrites the driver's key under HKEY_LOCAL_MACHINE, so it runs
// only under Wine, and puts the prefix's key back as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "base/program.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"
#include "platform/path.h"
#include "platform/registry.h"
#ifdef _WIN32
#include "platform/win_support.h"
#endif

namespace zerlin::test {
namespace {

#ifdef _WIN32
bool under_wine() { return platform::path_separator() == '\\' && std::getenv("WINEPREFIX") != nullptr; }

// Written through the API in UTF-16: the prefix's folder has Cyrillic letters, which a
// reg.exe command line in the console's code page would not carry.
const wchar_t* const kKey = L"Software\\ATOL\\Drivers\\10.0\\KKT";

REGSAM view_flag(platform::RegView v) { return v == platform::RegView::bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

bool set_install_dir(platform::RegView view, const std::string& dir) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE | view_flag(view), nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring w = platform::win::widen(dir);
  const LONG set = ::RegSetValueExW(key, L"INSTALL_DIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                                    static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return set == ERROR_SUCCESS;
}

void delete_driver_key(platform::RegView view) { ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, view_flag(view), 0); }

// The driver's key of one view as the prefix had it, put back when the test ends.
class KeptDriverKey {
 public:
  explicit KeptDriverKey(platform::RegView view) : view_(view) {
    auto key = platform::system_registry().open_key(nullptr, "Software\\ATOL\\Drivers\\10.0\\KKT", view);
    if (!key.ok()) return;
    auto dir = platform::system_registry().read_value(**key, "INSTALL_DIR");
    if (dir.ok() && std::holds_alternative<std::string>(*dir)) dir_ = std::get<std::string>(*dir);
  }
  ~KeptDriverKey() {
    delete_driver_key(view_);
    if (dir_) set_install_dir(view_, *dir_);
  }

 private:
  platform::RegView view_;
  std::optional<std::string> dir_;
};

TEST(DriverSectionUnderWine, DriverOnlyInTheOtherBitnessViewIsNamedWithItsPackage) {
  if (!under_wine()) GTEST_SKIP() << "rewrites the driver's registry key: runs only in a Wine prefix";
  const KeptDriverKey own(platform::process_view()), other(platform::other_view());
  delete_driver_key(platform::process_view());
  ASSERT_TRUE(set_install_dir(platform::other_view(), "C:\\ATOL x86\\KKT"));
  const bool build64 = sizeof(void*) == 8;
  const std::string other_bits = build64 ? "32-bit" : "64-bit";
  const std::string package = std::string("zerlin-service-") + zerlin::version + (build64 ? "-x86.msi" : "-x64.msi");

  std::ostringstream out;
  diagnose::Report report(out);
  diagnose::driver(report);
  const std::string text = out.str();

  EXPECT_NE(text.find("installed driver: not located: "), std::string::npos) << text;
  EXPECT_NE(text.find("installed driver for " + other_bits + " programs: C:\\ATOL x86\\KKT\\bin\\fptr10.dll (the registry's " +
                      other_bits + " view): this " + (build64 ? "64-bit" : "32-bit") + " build cannot load it; " +
                      package + " does"),
            std::string::npos)
      << text;
  // Without a priority library next to the program, nothing can be loaded, and the
  // problem says which package would.
  if (text.find("driver in use:") == std::string::npos) {
    EXPECT_NE(text.find("PROBLEM: no driver can be loaded: the installed driver is for " + other_bits +
                        " programs; install " + package),
              std::string::npos)
        << text;
  }
}

TEST(DriverSectionUnderWine, NoWordOfTheOtherBitnessWhenOwnDriverIsInstalled) {
  if (!under_wine()) GTEST_SKIP() << "rewrites the driver's registry key: runs only in a Wine prefix";
  const KeptDriverKey own(platform::process_view()), other(platform::other_view());
  ASSERT_TRUE(set_install_dir(platform::process_view(), "C:\\ATOL own"));
  ASSERT_TRUE(set_install_dir(platform::other_view(), "C:\\ATOL other"));
  std::ostringstream out;
  diagnose::Report report(out);
  diagnose::driver(report);
  EXPECT_NE(out.str().find("installed driver: C:\\ATOL own\\bin\\fptr10.dll"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("programs: C:\\ATOL other"), std::string::npos) << out.str();
}

#endif

}  // namespace
}  // namespace zerlin::test
