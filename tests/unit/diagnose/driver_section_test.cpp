// diagnose's driver section against the real registry of a Wine prefix: a driver
// installed only for programs of the other bitness is named, with the package that
// would load it. It rewrites the driver's key under HKEY_LOCAL_MACHINE, so it runs
// only under Wine, and puts the prefix's key back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <variant>

#include "base/program.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"
#include "platform/path.h"
#include "platform/registry.h"

namespace zerlin::test {
namespace {

bool under_wine() { return platform::path_separator() == '\\' && std::getenv("WINEPREFIX") != nullptr; }

int reg(const std::string& args) { return std::system(("reg " + args + " >NUL 2>&1").c_str()); }

const char* const kKey = "HKLM\\Software\\ATOL\\Drivers\\10.0\\KKT";

std::string view_flag(platform::RegView v) { return v == platform::RegView::bits64 ? "/reg:64" : "/reg:32"; }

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
    reg(std::string("delete ") + kKey + " /f " + view_flag(view_));
    if (!dir_.empty())
      reg(std::string("add ") + kKey + " /v INSTALL_DIR /t REG_SZ /d \"" + dir_ + "\" /f " + view_flag(view_));
  }

 private:
  platform::RegView view_;
  std::string dir_;
};

TEST(DriverSectionUnderWine, DriverOnlyInTheOtherBitnessViewIsNamedWithItsPackage) {
  if (!under_wine()) GTEST_SKIP() << "rewrites the driver's registry key: runs only in a Wine prefix";
  const KeptDriverKey own(platform::process_view()), other(platform::other_view());
  reg(std::string("delete ") + kKey + " /f " + view_flag(platform::process_view()));
  ASSERT_EQ(reg(std::string("add ") + kKey + " /v INSTALL_DIR /t REG_SZ /d \"C:\\ATOL x86\\KKT\" /f " +
                view_flag(platform::other_view())),
            0);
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
  ASSERT_EQ(reg(std::string("add ") + kKey + " /v INSTALL_DIR /t REG_SZ /d \"C:\\ATOL own\" /f " +
                view_flag(platform::process_view())),
            0);
  ASSERT_EQ(reg(std::string("add ") + kKey + " /v INSTALL_DIR /t REG_SZ /d \"C:\\ATOL other\" /f " +
                view_flag(platform::other_view())),
            0);
  std::ostringstream out;
  diagnose::Report report(out);
  diagnose::driver(report);
  EXPECT_NE(out.str().find("installed driver: C:\\ATOL own\\bin\\fptr10.dll"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("programs: C:\\ATOL other"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace zerlin::test
