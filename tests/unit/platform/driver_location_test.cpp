// The installed driver's location by the Windows rule, against a fake registry on
// any system.
#include <gtest/gtest.h>

#include "host/fakes.h"
#include "platform/driver_location.h"
#include "platform/registry.h"

namespace zerlin::test {
namespace {

using platform::Errc;
using platform::RegValue;

const std::string kKey = "Software\\ATOL\\Drivers\\10.0\\KKT";

TEST(DriverLocationTest, InstallDirOfTheDriversKey) {
  struct Case {
    const char* name;
    std::function<void(FakeKey& kkt)> build;  // the driver's key in this process's view
    std::optional<std::string> path;         // nullopt: a failure with `code`
    Errc code = Errc::ok;
  };
  const Case cases[] = {
      {"a folder", [](FakeKey& k) { k.values["INSTALL_DIR"] = std::string("C:\\Program Files\\ATOL\\Drivers10\\KKT"); },
       "C:\\Program Files\\ATOL\\Drivers10\\KKT\\bin\\fptr10.dll"},
      {"a Cyrillic folder", [](FakeKey& k) { k.values["INSTALL_DIR"] = std::string("D:\\АТОЛ драйвер"); },
       "D:\\АТОЛ драйвер\\bin\\fptr10.dll"},
      {"no INSTALL_DIR", [](FakeKey& k) { k.values["VERSION"] = std::string("10.9.4.0"); }, std::nullopt,
       Errc::not_found},
      {"INSTALL_DIR a number", [](FakeKey& k) { k.values["INSTALL_DIR"] = std::uint64_t{1}; }, std::nullopt,
       Errc::invalid_argument},
      {"the key refused", [](FakeKey& k) { k.refuse_open = true; }, std::nullopt, Errc::access_denied},
      {"INSTALL_DIR unreadable", [](FakeKey& k) { k.failing_value = "INSTALL_DIR"; }, std::nullopt, Errc::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    FakeKey& own = platform::process_view() == platform::RegView::bits64 ? reg.hklm64 : reg.hklm32;
    c.build(own.at(kKey));
    auto path = platform::driver_path_in_registry(reg);
    if (c.path) {
      ASSERT_TRUE(path.ok()) << path;
      EXPECT_EQ(*path, *c.path);
    } else {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.code(), c.code) << path;
      EXPECT_EQ(path.message().rfind("INSTALL_DIR of HKEY_LOCAL_MACHINE\\" + kKey + ": ", 0), 0u) << path;
    }
    EXPECT_EQ(reg.open_keys, 0) << "the key was left open";
  }
}

TEST(DriverLocationTest, TheOtherViewIsNotRead) {
  FakeRegistry reg;
  FakeKey& other = platform::process_view() == platform::RegView::bits64 ? reg.hklm32 : reg.hklm64;
  other.at(kKey).values["INSTALL_DIR"] = std::string("C:\\x86 only");
  auto path = platform::driver_path_in_registry(reg);
  EXPECT_EQ(path.code(), Errc::not_found) << path;
}

// The other build's lookup: the same rule, in the view it names.
TEST(DriverLocationTest, EachViewReadByTheSameRule) {
  FakeRegistry reg;
  reg.hklm32.at(kKey).values["INSTALL_DIR"] = std::string("C:\\Program Files (x86)\\ATOL\\KKT");
  auto x86 = platform::driver_path_in_registry(reg, platform::RegView::bits32);
  ASSERT_TRUE(x86.ok()) << x86;
  EXPECT_EQ(*x86, "C:\\Program Files (x86)\\ATOL\\KKT\\bin\\fptr10.dll");
  auto x64 = platform::driver_path_in_registry(reg, platform::RegView::bits64);
  EXPECT_EQ(x64.code(), Errc::not_found) << x64;
  EXPECT_NE(platform::other_view(), platform::process_view());
}

}  // namespace
}  // namespace zerlin::test
