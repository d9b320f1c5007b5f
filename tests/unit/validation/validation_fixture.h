/*
 * Builds the surroundings a validation test runs in: SetUp() fixes the clock, swaps the calls that
 * leave the program for recorders, and fills config_ with the default settings. Tests then edit
 * config_ in memory, and code that reads service.json sees the edits only after save_config().
 * Device records and cash-server logs go to disk directly. Outcomes are read back from the
 * recorders, the log and the files.
 */
#pragma once
// A program folder with service.json, a cash-server log folder, a fake clock and
// recorded Telegram notices, for the checks and the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/timestamp.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/stop_event.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"
#include "validation/checks.h"
#include "validation/testing.h"

namespace zerlin::test {

// The instant of a local wall-clock timestamp text.
inline std::chrono::system_clock::time_point local_instant(const std::string& text) {
  auto wall = zerlin::parse_timestamp(text);
  EXPECT_TRUE(wall.has_value()) << text;
  // Splits wall-clock seconds into whole days and the second of the day: 10:00:00 leaves 36000,
  // which gives hour 10, minute 0, second 0.
  std::int64_t days = *wall / 86400;
  std::int64_t y;
  unsigned m, d;
  zerlin::civil_from_days(days, y, m, d);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4.
  tm.tm_year = static_cast<int>(y) - 1900;
  tm.tm_mon = static_cast<int>(m) - 1;
  tm.tm_mday = static_cast<int>(d);
  std::int64_t sod = *wall % 86400;
  tm.tm_hour = static_cast<int>(sod / 3600);
  tm.tm_min = static_cast<int>(sod / 60 % 60);
  tm.tm_sec = static_cast<int>(sod % 60);
  auto t = platform::from_local(tm);
  EXPECT_TRUE(t.has_value());
  return std::chrono::system_clock::from_time_t(*t);
}

// The timestamp text `seconds` after (or before) `text`.
inline std::string shifted(const std::string& text, std::int64_t seconds) {
  // Adds on the wall clock, with no time zone involved: "2024-05-01 10:00:00" shifted by -86400 is
  // "2024-04-30 10:00:00" whatever the local clock changes.
  return zerlin::format_timestamp(*zerlin::parse_timestamp(text) + seconds);
}

constexpr std::int64_t kDaySeconds = 86400;

class ValidationTest : public ProgramFolderTest {
 protected:
  static constexpr const char* kNow = "2024-05-01 10:00:00";

  // A derived SetUp() must call this before it edits config_, which is assigned whole here.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("debug");
    clock_.set(local_instant(kNow));
    outside_.emplace(validation::Outside{
        .get_user_appdata = [this](const std::string& target) -> std::optional<std::string> {
          appdata_asked_.push_back(target);
          return path("appdata");
        },
        .send_tg_message =
            [this](const std::string& m) {
              sent_.push_back(m);
              // Reports each notice as delivered, so a failed delivery needs another callback.
              return true;
            },
    });
    config_ = settings::service_data();
    config_["validation_fn"]["logs_dir"] = path("cashlogs");
    std::filesystem::create_directories(platform::to_path(path("cashlogs")));
  }

  void TearDown() override {
    // The callbacks capture this fixture, so they are dropped before the base teardown.
    outside_.reset();
    ProgramFolderTest::TearDown();
  }

  static settings::Document entry(const std::string& serial, const std::string& fn, const std::string& v_time) {
    settings::Document e = settings::Document::object();
    e["serialNumber"] = serial;
    e["fn_serial"] = fn;
    e["v_time"] = v_time;
    return e;
  }

  void add_entry(const std::string& serial, const std::string& fn, const std::string& v_time) {
    // Appends without looking for the same serial, so a repeated call leaves two entries.
    config_["fiscals"].push_back(entry(serial, fn, v_time));
  }

  void save_config() { write_file("service.json", settings::to_json_text(config_)); }
  // Parses what is on disk now and leaves config_ as it was.
  settings::Document saved_config() const { return settings::Document::parse(read_file("service.json")); }

  // A device record as the collector writes it.
  void write_record(const std::string& serial, const std::string& fn, const std::string& v_time) {
    settings::Document r = settings::Document::object();
    r["modelName"] = "АТОЛ 30Ф";
    r["serialNumber"] = serial;
    r["fn_serial"] = fn;
    r["current_time"] = v_time;
    r["v_time"] = v_time;
    r["vc"] = "2.1.0.0";
    write_file(platform::join_path("date", serial + ".json"), settings::to_json_text(r));
  }

  // A cash-server log file in `folder` (relative), modified at `modified` (a text).
  void write_log(const std::string& folder, const std::string& name, const std::string& text,
                 const std::string& modified) {
    std::string rel = platform::join_path(folder, name);
    write_file(rel, text);
    // Must follow the write, which would itself set the modification time to the present.
    set_mtime(rel, local_instant(modified));
  }

  void set_mtime(const std::string& rel, std::chrono::system_clock::time_point t) {
    // The file clock may count from another epoch than the system clock, hence the conversion.
    std::filesystem::last_write_time(platform::to_path(path(rel)), std::chrono::file_clock::from_sys(t));
  }

  // Starts the service log afresh (closed first: an open file cannot be cut on Windows).
  // The loop's fake clock passes midnight, which rotates the log: its lines span
  // the rotated files.
  std::vector<std::string> log_lines(const std::string& channel = "service") const {
    return log_lines_with_rotated(channel);
  }

  void fresh_log() {
    // Both loggers are closed because the whole logs folder is removed, not the service log alone.
    logging::logger_service().shutdown();
    logging::logger_zerlin().shutdown();
    std::filesystem::remove_all(platform::to_path(path("logs")));
    setup_logs("debug");
  }

  // Compares whole lines of the service log; a line that merely contains the text does not match.
  bool has_line(const std::string& line) const {
    for (const auto& l : log_lines())
      if (l == line) return true;
    return false;
  }
  int count_lines(const std::string& line) const {
    int n = 0;
    for (const auto& l : log_lines()) n += l == line;
    return n;
  }

  FakeClock clock_;
  settings::Document config_;
  // Notices in the order sent; fresh_log() does not clear them.
  std::vector<std::string> sent_;
  std::vector<std::string> appdata_asked_;
  // Declared last so that it is destroyed before the vectors its callbacks write to.
  std::optional<validation::ScopedOutsideForTesting> outside_;
};

}  // namespace zerlin::test
