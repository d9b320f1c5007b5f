// The monitoring file when service.json or a record is there and cannot be read:
// one ERROR line naming the file and the system's reason, the last good content or
// a read again at the next call, never a service left shown as down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <optional>

#include "metrics/facts.h"
#include "metrics/testing.h"
#include "platform/path.h"
#include "platform/testing.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "support/fake_clock.h"
#include "support/file_faults.h"
#include "support/program_folder.h"

namespace zerlin::test {
namespace {
using settings::Document;
using ::testing::HasSubstr;

class MetricsUnreadable : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    fresh_facts_.emplace();
    setup_logs("info");
    Document config = settings::service_data();
    config["metrics"] = {{"textfile_dir", "metrics"}};
    config["fiscals"] = Document::array({{{"serialNumber", "1"}, {"fn_serial", "2"}, {"v_time", "2024-05-01 09:00:00"}}});
    write_file(settings::config_name, settings::to_json_text(config));
    Document r = {{"serialNumber", "1"}, {"fn_serial", "2"}, {"dateTime_end", "2025-06-08 00:00:00"},
                  {"current_time", "2024-05-01 09:00:00"}, {"v_time", "2024-05-01 09:00:00"}};
    write_file("date/1.json", settings::to_json_text(r));
    // What an earlier run left when it stopped.
    write_file("metrics/zerlin_service.prom", "zerlin_service_up 0\n");
  }
  void TearDown() override {
    fresh_facts_.reset();
    ProgramFolderTest::TearDown();
  }
  std::string prom() const { return read_file("metrics/zerlin_service.prom"); }
  bool up() const { return prom().find("\nzerlin_service_up 1\n") != std::string::npos; }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    auto lines = log_lines("service");
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind("[ERROR] ", 0) == 0) out.push_back(lines[i] + (i + 2 < lines.size() ? lines[i + 2] : ""));
    return out;
  }
  std::optional<metrics::ScopedFreshFactsForTesting> fresh_facts_;
  FakeClock clock_{2024, 5, 1, 10, 0, 0};
};

TEST_F(MetricsUnreadable, ServiceJsonUnreadableAtStartIsReadAgainAtTheNextCall) {
  for (const auto& c : kReadFaults) {
    SCOPED_TRACE(c.name);
    next_case();
    {
      platform::ScopedFileFaultsForTesting faults(fail_once(settings::config_name, c));
      metrics::service_started();
    }
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_THAT(e[0], HasSubstr("[ERROR] Не удалось прочитать файл '" + path(settings::config_name) + "'"));
    EXPECT_THAT(e[0], HasSubstr(c.reason));
    EXPECT_FALSE(up()) << "nothing known of the setting yet";
    metrics::after_collection("2024-05-01 09:00:00");
    EXPECT_TRUE(up()) << prom();
    EXPECT_TRUE(metrics::enabled());
  }
}

TEST_F(MetricsUnreadable, ServiceJsonUnreadableAfterTheStartsOwnReadUsesThatRead) {
  for (const auto& c : kReadFaults) {
    SCOPED_TRACE(c.name);
    next_case();
    (void)settings::read_service_json();  // the start's own read, as the log set-up does it
    const std::string config_before = read_file(settings::config_name);
    {
      platform::ScopedFileFaultsForTesting faults(fail_once(settings::config_name, c));
      metrics::service_started();
    }
    EXPECT_TRUE(up()) << prom();
    EXPECT_NE(prom().find("zerlin_register_fn_validity_end_timestamp_seconds{serial=\"1\"}"), std::string::npos);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(read_file(settings::config_name), config_before) << "no defaults written over it";
  }
}

TEST_F(MetricsUnreadable, ARecordUnreadableLaterKeepsItsLastGoodContent) {
  metrics::service_started();
  ASSERT_NE(prom().find("zerlin_register_fn_validity_end_timestamp_seconds{serial=\"1\"}"), std::string::npos);
  const std::string before = read_file("date/1.json");
  for (const auto& c : kReadFaults) {
    SCOPED_TRACE(c.name);
    platform::ScopedFileFaultsForTesting faults(fail_once("1.json", c));
    metrics::after_validation_cycle();
    EXPECT_NE(prom().find("zerlin_register_fn_validity_end_timestamp_seconds{serial=\"1\"}"), std::string::npos)
        << prom();
    EXPECT_EQ(read_file("date/1.json"), before);
    const auto e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_THAT(e.back(), HasSubstr("[ERROR] Не удалось прочитать файл '" + path("date/1.json") + "'"));
    EXPECT_THAT(e.back(), HasSubstr(c.reason));
  }
  EXPECT_EQ(errors().size(), std::size(kReadFaults)) << "one line for each failed read";
}

}  // namespace
}  // namespace zerlin::test
