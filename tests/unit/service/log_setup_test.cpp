#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "logging/logger.h"
#include "platform/path.h"
#include "platform/testing.h"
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

// A settings file that exists but cannot be read is not absent: the channel keeps the
// level of this run's last good read and the service log says what failed; nothing
// is written over the file.
TEST_F(LogSetupTest, AnUnreadableSettingsFileIsNotTakenAsAbsent) {
  const std::string settings_text = R"({"service": {"log_level": "debug", "log_days": 30}})";
  write_file("service.json", settings_text);
  int opens = 0;
  // The first open (the service channel's) succeeds, the second (the collector
  // channel's) fails as a disk would.
  platform::ScopedFileFaultsForTesting faults([&](platform::FileStep step, const std::string& p) {
    if (step != platform::FileStep::open || p != path("service.json")) return platform::Status();
    return ++opens == 2 ? platform::status_from_errno(EIO) : platform::Status();
  });
  setup_log_channels(false);
  logging::logger_zerlin().debug("collector debug");
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(read_file("service.json"), settings_text) << "nothing written over it";
  auto zerlin = log_lines("zerlin");
  EXPECT_EQ(std::count(zerlin.begin(), zerlin.end(), "[DEBUG] collector debug"), 1) << "the last good level";
  auto lines = log_lines();
  auto error = std::find(lines.begin(), lines.end(), "[ERROR] Не удалось прочитать файл '" + path("service.json") + "'");
  ASSERT_NE(error, lines.end());
  // The reason is among the entry's indented detail lines.
  bool reason = false;
  for (auto l = error + 1; l != lines.end() && l->rfind("  ", 0) == 0; ++l)
    reason = reason || l->find("(errno 5)") != std::string::npos;
  EXPECT_TRUE(reason);
}

}  // namespace
}  // namespace zerlin::service
