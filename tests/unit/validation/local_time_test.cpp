// Records and validation times are local wall-clock time, not UTC: checked in a
// zone five hours east of UTC (ctest also runs the validation and record tests
// whole under Asia/Yekaterinburg).
#include <gtest/gtest.h>

#include <time.h>

#include <ctime>

#include "base/timestamp.h"
#include "collector/records.h"
#include "collector/testing.h"
#include "support/env_guard.h"
#include "validation_fixture.h"

namespace zerlin::test {
namespace {

void reread_zone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

class LocalTimeTest : public ValidationTest {
 protected:
  void SetUp() override {
    reread_zone();
    ValidationTest::SetUp();
    // 2024-05-01 05:00:00 UTC: 10:00 on the wall clocks of the zone.
    clock_.set(std::chrono::system_clock::from_time_t(1714539600));
  }

  struct ZoneBack {
    ~ZoneBack() { reread_zone(); }
  } zone_back_;  // after the guard below has put TZ back
  // POSIX form, which the C runtimes of both systems read: UTC+5, no daylight saving.
  EnvGuard tz_{"TZ", std::string("YEKT-5")};
};

TEST_F(LocalTimeTest, RecordsAndValidationTimesAreLocal) {
#ifdef _WIN32
  // Windows' C runtime reads TZ; Wine's takes the zone from the system instead.
  std::tm probe{};
  const std::time_t at = 1714539600;
  if (::localtime_s(&probe, &at) != 0 || probe.tm_hour != 10)
    GTEST_SKIP() << "this C runtime does not take the zone from TZ";
#endif
  EXPECT_EQ(current_time(), std::optional<std::string>("2024-05-01 10:00:00"));

  collector::ScopedHostIdentifiersForTesting host([] {
    collector::HostIdentifiers ids;
    ids.hostname = "pos-01";
    return ids;
  });
  collector::get_date_non_kkt();
  const auto host_record = settings::Document::parse(read_file(platform::join_path("date", "TVNone_ADNone.json")));
  EXPECT_EQ(host_record["current_time"], "2024-05-01 10:00:00");

  // The log was written an hour ago, local time; the entry was last seen 11 days ago.
  add_entry("0001", "111", "2024-04-20 10:00:00");
  write_record("0001", "111", "2024-04-20 10:00:00");
  write_log("cashlogs", "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=111\n", "2024-05-01 09:00:00");
  EXPECT_EQ(validation::check_validation_date(config_, 0), std::optional<bool>(false));
  EXPECT_EQ(validation::check_fiscal_register(config_, 0, "service.json", 0, 0, 0), validation::CheckResult::confirmed);
  EXPECT_EQ(saved_config()["fiscals"][0]["v_time"], "2024-05-01 10:00:00");
  const auto record = settings::Document::parse(read_file(platform::join_path("date", "0001.json")));
  EXPECT_EQ(record["v_time"], "2024-05-01 10:00:00");

  // A log last written 3 days ago by the zone's clock is not recent, whatever UTC says.
  fresh_log();
  write_log("cashlogs", "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=111\n", "2024-04-28 10:00:00");
  config_["fiscals"][0]["v_time"] = "2024-04-20 10:00:00";
  EXPECT_EQ(validation::check_fiscal_register(config_, 0, "service.json", 0, 0, 0), validation::CheckResult::skip);
  EXPECT_TRUE(has_line("[WARNING] Не найдено логов, которые обновлялись бы менее '3' дней назад"));
}

}  // namespace
}  // namespace zerlin::test
