#include <gtest/gtest.h>

#include <filesystem>

#include "logging/logger.h"
#include "platform/path.h"
#include "service/log_setup.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"

namespace zerlin::service {
namespace {
namespace fs = std::filesystem;

class LogSetupTest : public test::ProgramFolderTest {};

TEST_F(LogSetupTest, FirstStartCreatesSettingsFolderAndBothFiles) {
  setup_log_channels(false);
  EXPECT_EQ(settings::Document::parse(read_file("service.json")), settings::service_data());
  EXPECT_TRUE(exists("logs/service.log"));
  EXPECT_TRUE(exists("logs/zerlin.log"));
  // The store's reports from before the service log existed are in it, in order.
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[WARNING] Файл конфига '" + path("service.json") + "' отсутствует.");
  EXPECT_EQ(lines[1], "[INFO] Данные записаны в '" + path("service.json") + "'");
}

TEST_F(LogSetupTest, LevelAndRetentionFromSettings) {
  struct Case {
    const char* service;  // members of the service object
    bool debug_written;
    bool info_written;
    int kept;  // rotated files kept out of 20 at the start-up rotation (+1 rotated now)
  } cases[] = {
      {R"("log_level": "warning", "log_days": 7)", false, false, 7},
      {R"("log_level": "DeBuG", "log_days": "14")", true, true, 14},
      {R"("log_level": "verbose", "log_days": "abc")", false, true, 7},
      {R"("log_level": 5)", false, true, 7},
      {R"("log_days": 0)", false, true, 21},
      {R"("log_days": 2.9)", false, true, 2},
      // Beyond the range of int: as many days as int holds, never wrapped round to 1.
      {R"("log_days": 4294967297)", false, true, 21},
      {R"("log_days": "4294967297")", false, true, 21},
      {R"("log_days": 9223372036854775807)", false, true, 21},
      {R"("log_days": -4294967295)", false, true, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    next_case();
    test::FakeClock clock(2024, 6, 1, 12, 0, 0);
    write_file("service.json", std::string(R"({"service": {)") + c.service + "}}");
    for (int d = 1; d <= 20; ++d) {
      char name[64];
      std::snprintf(name, sizeof name, "logs/service.log.2024-05-%02d", d);
      write_file(name, "");
    }
    write_file("logs/service.log", "old\r\n");
    fs::last_write_time(platform::to_path(path("logs/service.log")),
                        std::chrono::file_clock::from_sys(test::local_time(2024, 5, 31, 12, 0, 0)));
    setup_log_channels(false);
    logging::logger_service().debug("d");
    logging::logger_service().info("i");
    logging::logger_service().warning("w");
    auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[DEBUG] d"), c.debug_written);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] i"), c.info_written);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[WARNING] w"), 1);
    int rotated = 0;
    for (auto& e : fs::directory_iterator(platform::to_path(path("logs"))))
      rotated += platform::from_path(e.path().filename()).rfind("service.log.2024-", 0) == 0;
    EXPECT_EQ(rotated, c.kept);
  }
}

}  // namespace
}  // namespace zerlin::service
