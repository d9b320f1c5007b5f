#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/run_state.h"
#include "base/stop.h"
#include "platform/host.h"
#include "platform/path.h"
#include "platform/testing.h"
#include "validation/loop.h"
#include "validation/testing.h"
#include "validation_fixture.h"

namespace zerlin::test {
namespace {
using namespace std::chrono_literals;
using settings::Document;
using validation::fn_check_process;
using validation::get_seconds_until_next_time;

struct ProcessExit : std::runtime_error {
  int code;
  explicit ProcessExit(int c) : std::runtime_error("exit"), code(c) {}
};

constexpr std::chrono::milliseconds kInterval = 12h;
constexpr std::chrono::milliseconds kRebootWait = 70200s;  // 10:00 to 05:30 next day

class ValidationLoop : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    service_.is_running = true;
    stop_scope_.emplace();  // a fresh run: no stop request yet
    exit_hook_.emplace([](int code) { throw ProcessExit(code); });
  }
  void TearDown() override {
    exit_hook_.reset();
    ValidationTest::TearDown();
  }
  std::optional<platform::ScopedExitHookForTesting> exit_hook_;

  // The stop request as the service's control handler makes it.
  void request_stop() {
    zerlin::request_stop();
    service_.hWaitStop.signal();
    service_.is_running = false;
  }
  // Lets the loop run until its n-th wait, where the stop arrives.
  void stop_at_wait(std::size_t n) {
    clock_.on_wait = [this, n](std::size_t k) {
      if (k == n) request_stop();
    };
  }
  void run() { fn_check_process("service.json", "updater", "updater.bat", service_); }

  // A script that leaves a marker in its working folder; a .bat runs under cmd on
  // Windows and under the shell here, and this line means the same to both.
  void write_script(const std::string& rel, const std::string& marker) { write_file(rel, "echo x > " + marker + "\n"); }
  bool eventually_exists(const std::string& rel) {
    for (int i = 0; i < 1000 && !exists(rel); ++i) std::this_thread::sleep_for(10ms);
    return exists(rel);
  }

  void stale_confirmable(const std::string& serial, const std::string& fn) {
    add_entry(serial, fn, "2024-04-20 10:00:00");
    write_record(serial, fn, "2024-04-20 10:00:00");
  }
  void cash_log(const std::string& text) {
    write_log("cashlogs", "AtolFiscalRegister.log", "2024-05-01 09:00:00 Смена открыта\n" + text,
              "2024-05-01 09:30:00");
  }

  ServiceState service_;
};

using ValidationRebootDelay = ValidationTest;

TEST_F(ValidationRebootDelay, TheReasonFollowsTheErrorLine) {
  struct Case {
    Document target;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"24:00", "  ValueError: hour must be in 0..23: '24:00'"},
      {"05:60", "  ValueError: minute must be in 0..59: '05:60'"},
      {"0530", "  ValueError: target_time is not 'H:M': '0530'"},
      {"5:3:0", "  ValueError: target_time is not 'H:M': '5:3:0'"},
      {"час:30", "  ValueError: target_time is not 'H:M': 'час:30'"},
      {530, "  TypeError: target_time is not a text: 530"},
      {Document::array({5, 30}), "  TypeError: target_time is not a text: [5,30]"},
  };
  clock_.set(local_instant("2024-05-01 10:00:00"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.dump());
    fresh_log();
    EXPECT_EQ(get_seconds_until_next_time(c.target), std::nullopt);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[ERROR] Не удалось вычислить дату для перезагрузки");
    EXPECT_EQ(lines[1].rfind("  at loop.cpp:", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], c.detail);
  }
}

TEST_F(ValidationRebootDelay, SecondsUntilTheNextTargetTime) {
  struct Case {
    const char* now;
    Document target;
    std::optional<std::int64_t> seconds;
  };
  const std::vector<Case> cases = {
      {"2024-05-01 10:00:00", "05:30", 70200},   // after it today: tomorrow's
      {"2024-05-01 01:00:00", "05:30", 16200},   // before it today: today's
      {"2024-05-01 05:29:59", "05:30", 1},
      {"2024-05-01 05:30:00", "05:30", 86400},   // exactly at it: tomorrow's
      {"2024-05-01 05:30:01", "05:30", 86399},
      {"2024-05-01 22:00:00", "05:30", 27000},   // across midnight
      {"2024-05-01 23:59:59", "00:00", 1},
      {"2024-05-01 00:00:00", "00:00", 86400},
      {"2024-05-01 00:00:00", "23:59", 86340},
      {"2024-05-01 10:00:00", "5:7", 68820},
      {"2024-12-31 22:00:00", "05:30", 27000},  // across the year
      {"2024-02-28 23:00:00", "05:30", 23400},  // into a leap day
      {"2024-05-01 10:00:00", "05:30:00", std::nullopt},
      {"2024-05-01 10:00:00", "0530", std::nullopt},
      {"2024-05-01 10:00:00", "24:00", std::nullopt},
      {"2024-05-01 10:00:00", "05:60", std::nullopt},
      {"2024-05-01 10:00:00", "aa:bb", std::nullopt},
      {"2024-05-01 10:00:00", 530, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " " + c.target.dump());
    clock_.set(local_instant(c.now));
    EXPECT_EQ(get_seconds_until_next_time(c.target), c.seconds);
    EXPECT_EQ(count_lines("[ERROR] Не удалось вычислить дату для перезагрузки") == 1, !c.seconds);
    fresh_log();
  }
}

TEST_F(ValidationLoop, EmptyRegisterOnlyWaits) {
  save_config();
  stop_at_wait(3);
  run();
  EXPECT_EQ(clock_.waits, (std::vector<std::chrono::milliseconds>{kInterval, kInterval, kInterval}));
  EXPECT_EQ(log_lines(), std::vector<std::string>(3, "[INFO] До следующей проверки осталось 12 часов"));
}

TEST_F(ValidationLoop, ConfirmationRefreshesBothFilesAndLaunchesTheUpdaterOnce) {
  stale_confirmable("0001", "111");
  add_entry("0002", "222", "2024-04-29 08:00:00");  // falls due in cycle 3
  write_record("0002", "222", "2024-04-29 08:00:00");
  save_config();
  cash_log("serialNumber=0001, fnNumber=111\nserialNumber=0002, fnNumber=222\n");
  write_script("updater/updater.bat", "updater-ran.txt");
  stop_at_wait(3);
  run();

  EXPECT_EQ(clock_.waits, (std::vector<std::chrono::milliseconds>{kInterval, kInterval, kInterval}));
  // Cycles at 05-01 10:00, 22:00 and 05-02 10:00: 0001 is confirmed in the first,
  // 0002 is fresh until the third.
  auto saved = saved_config();
  EXPECT_EQ(saved["fiscals"][0]["v_time"], "2024-05-01 10:00:00");
  EXPECT_EQ(saved["fiscals"][1]["v_time"], "2024-05-02 10:00:00");
  EXPECT_EQ(saved["service"]["updater_mode"], 1);  // mode 1 is never written
  for (const char* serial : {"0001", "0002"}) {
    Document record = Document::parse(read_file(std::string("date/") + serial + ".json"));
    EXPECT_EQ(record["v_time"], saved["fiscals"][serial[3] == '1' ? 0 : 1]["v_time"]);
    EXPECT_EQ(record["vc"], "2.1.1.6");
  }
  const std::string launched = "[INFO] Будет запущен '" + path(platform::join_path("updater", "updater.bat")) + "'";
  EXPECT_EQ(count_lines(launched), 2);  // cycles 1 and 3, not 2
  EXPECT_EQ(count_lines("[INFO] По логам будет произведено сопоставление ФР и ФН"), 2);
  EXPECT_TRUE(eventually_exists("updater/updater-ran.txt"));
}

TEST_F(ValidationLoop, MismatchNoticesOneRebootWaitAndTheScript) {
  config_["notification"]["enabled"] = true;
  add_entry("0001", "111", "2024-04-20 10:00:00");
  add_entry("0002", "222", "2024-04-20 10:00:00");
  save_config();
  const std::string before = read_file("service.json");
  cash_log("serialNumber=0001, fnNumber=911\nserialNumber=0002, fnNumber=922\n");
  write_script("reboot.bat", "reboot-ran.txt");
  stop_at_wait(4);
  run();

  // Two cycles: each waits for the reboot once, runs the script, then waits the
  // interval. The first, at 05-01 10:00, waits until 05-02 05:30; the second, at
  // 05-02 17:30, until 05-03 05:30: each from its own time to the next 05:30.
  EXPECT_EQ(clock_.waits, (std::vector<std::chrono::milliseconds>{kRebootWait, kInterval, 12h, kInterval}));
  auto notices = [](const std::string& tail) {
    return std::vector<std::string>{"ФР №0001 больше не соответствует ФН №111, актуальный для него ФН №911" + tail,
                                    "ФР №0002 больше не соответствует ФН №222, актуальный для него ФН №922" + tail};
  };
  std::vector<std::string> want = notices(".\nСистема будете перезагружена через 19ч. 30м.");
  for (const auto& n : notices(".\nСистема будете перезагружена через 12ч. 0м.")) want.push_back(n);
  EXPECT_EQ(sent_, want);
  EXPECT_EQ(read_file("service.json"), before);  // a mismatch writes nothing
  EXPECT_EQ(count_lines("[INFO] Через 19ч.30м. будет запущен файл 'reboot.bat'"), 1);
  EXPECT_EQ(count_lines("[INFO] Через 12ч.0м. будет запущен файл 'reboot.bat'"), 1);
  EXPECT_EQ(count_lines("[INFO] Будет запущен файл 'reboot.bat'"), 2);
  EXPECT_EQ(count_lines("[INFO] Будет запущен '" + path("reboot.bat") + "'"), 2);
  EXPECT_TRUE(eventually_exists("reboot-ran.txt"));
}

// The reboot wait is worked out in the cycle that found the mismatch: whatever the
// loop's start, the script runs at the next `target_time` after that cycle.
TEST_F(ValidationLoop, MismatchInALaterCycleRebootsAtTheNextTargetTime) {
  struct Case {
    const char* start;   // the loop's start; the second cycle comes 12 hours later
    const char* target;  // target_time
    std::chrono::seconds wait;
    const char* line_time;  // "{hh}ч.{mm}м."
    const char* reboot_at;  // when the script is launched
  };
  const Case cases[] = {
      {"2024-05-01 10:00:00", "05:30", 27000s, "7ч.30м.", "2024-05-02 05:30:00"},    // 22:00: across midnight
      {"2024-05-01 17:00:00", "05:30", 1800s, "0ч.30м.", "2024-05-02 05:30:00"},     // 05:00: before it that day
      {"2024-05-01 17:30:00", "05:30", 86400s, "24ч.0м.", "2024-05-03 05:30:00"},    // 05:30:00: exactly at it
      {"2024-05-01 18:00:00", "05:30", 84600s, "23ч.30м.", "2024-05-03 05:30:00"},   // 06:00: just after it
      {"2024-12-31 11:59:59", "00:00", 1s, "0ч.0м.", "2025-01-01 00:00:00"},          // 23:59:59: the year's end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    next_case();
    clock_.waits.clear();
    sent_.clear();
    clock_.set(local_instant(c.start));
    config_["validation_fn"]["target_time"] = c.target;
    config_["notification"]["enabled"] = true;
    // Fresh in the first cycle (2.5 days old), due in the second (3 days).
    add_entry("0001", "111", shifted(c.start, 12 * 3600 - 3 * kDaySeconds));
    save_config();
    write_log("cashlogs", "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=911\n", c.start);
    clock_.on_wait = [&](std::size_t k) {
      if (k == 3) request_stop();
    };
    run();

    EXPECT_EQ(clock_.waits, (std::vector<std::chrono::milliseconds>{kInterval, c.wait, kInterval}));
    EXPECT_EQ(format_timestamp(*parse_timestamp(c.start) + 12 * 3600 + c.wait.count()), c.reboot_at);
    EXPECT_EQ(count_lines(std::string("[INFO] Через ") + c.line_time + " будет запущен файл 'reboot.bat'"), 1);
    EXPECT_EQ(count_lines("[INFO] Будет запущен файл 'reboot.bat'"), 1);
    ASSERT_EQ(sent_.size(), 1u);
    std::string hh_mm = c.line_time;
    hh_mm.replace(hh_mm.find("ч.") + 3, 0, " ");
    EXPECT_TRUE(sent_[0].ends_with("Система будете перезагружена через " + hh_mm)) << sent_[0];
  }
}

// The notices may take long; the reboot still runs at the time the cycle's first
// mismatch fixed, not a day later when the notices ran past it.
TEST_F(ValidationLoop, TheRebootTimeIsFixedByTheCyclesFirstMismatch) {
  clock_.set(local_instant("2024-05-01 05:29:00"));
  config_["notification"]["enabled"] = true;
  add_entry("0001", "111", "2024-04-20 10:00:00");
  add_entry("0002", "222", "2024-04-20 10:00:00");
  save_config();
  cash_log("serialNumber=0001, fnNumber=911\nserialNumber=0002, fnNumber=922\n");
  validation::ScopedOutsideForTesting slow_sends({
      .send_tg_message =
          [this](const std::string& m) {
            sent_.push_back(m);
            clock_.advance(45s);  // a send that takes its time
            return true;
          },
  });
  stop_at_wait(2);
  run();

  // Found at 05:29:00 and 05:29:45; the reboot waits from 05:30:30 for nothing.
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_TRUE(sent_[0].ends_with("через 0ч. 1м.")) << sent_[0];
  EXPECT_TRUE(sent_[1].ends_with("через 0ч. 0м.")) << sent_[1];
  EXPECT_EQ(clock_.waits, (std::vector<std::chrono::milliseconds>{0ms, kInterval}));
  EXPECT_EQ(count_lines("[INFO] Через 0ч.0м. будет запущен файл 'reboot.bat'"), 1);
  EXPECT_EQ(count_lines("[INFO] Будет запущен файл 'reboot.bat'"), 1);
}

// A register dropped by the expiry rule leaves the working copy with the file: later
// cycles say nothing of it, and a later whole write does not bring it back.
TEST_F(ValidationLoop, DroppedRegisterLeavesTheWorkingCopy) {
  config_["notification"]["enabled"] = true;
  add_entry("0009", "999", "2024-04-01 10:00:00");  // 30 days: dropped in cycle 1
  // Due from cycle 2 on and confirmed there: the working copy is written whole.
  add_entry("0001", "111", "2024-04-28 22:00:00");
  write_record("0001", "111", "2024-04-28 22:00:00");
  save_config();
  cash_log("serialNumber=0001, fnNumber=111\n");
  write_script("updater/updater.bat", "updater-ran.txt");
  std::vector<Document> fiscals_at_wait;
  clock_.on_wait = [&](std::size_t k) {
    fiscals_at_wait.push_back(saved_config()["fiscals"]);
    if (k == 3) request_stop();
  };
  run();

  const Document kept = Document::array({entry("0001", "111", "2024-05-01 22:00:00")});
  ASSERT_EQ(fiscals_at_wait.size(), 3u);
  EXPECT_EQ(fiscals_at_wait[0], Document::array({entry("0001", "111", "2024-04-28 22:00:00")}));
  EXPECT_EQ(fiscals_at_wait[1], kept);
  EXPECT_EQ(fiscals_at_wait[2], kept);
  const auto lines = log_lines();
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("[ERROR]")) << l;
  EXPECT_EQ(count_lines("[WARNING] С последней валидации ФР №0009 прошло более 21 дней, запись будет удалена"), 1);
  EXPECT_EQ(sent_.size(), 1u);
  // 0009 in cycle 1, 0001 in cycle 2; nothing is due in cycle 3.
  EXPECT_EQ(count_lines("[INFO] По логам будет произведено сопоставление ФР и ФН"), 2);
}

TEST_F(ValidationLoop, StopDuringTheRebootWaitEndsAtOnce) {
  stale_confirmable("0001", "111");
  add_entry("0002", "222", "2024-04-20 10:00:00");
  save_config();
  cash_log("serialNumber=0001, fnNumber=111\nserialNumber=0002, fnNumber=999\n");
  stop_at_wait(1);
  run();

  EXPECT_EQ(clock_.waits, std::vector<std::chrono::milliseconds>{kRebootWait});
  auto lines = log_lines();
  // The updater goes first, then the reboot wait begins.
  auto updater = std::find(lines.begin(), lines.end(), "[INFO] Будет запущен '" + path(platform::join_path("updater", "updater.bat")) + "'");
  auto reboot = std::find(lines.begin(), lines.end(), "[INFO] Через 19ч.30м. будет запущен файл 'reboot.bat'");
  if (updater == lines.end())
    updater = std::find(lines.begin(), lines.end(), "[ERROR] Не удалось запустить '" + path(platform::join_path("updater", "updater.bat")) + "'");
  EXPECT_LT(updater, reboot);
  EXPECT_NE(reboot, lines.end());
  EXPECT_FALSE(has_line("[INFO] Будет запущен файл 'reboot.bat'"));
  EXPECT_EQ(count_lines("[INFO] До следующей проверки осталось 12 часов"), 0);
  EXPECT_FALSE(has_line("[INFO] Будет запущен '" + path("reboot.bat") + "'"));
  EXPECT_FALSE(has_line("[ERROR] Не удалось запустить '" + path("reboot.bat") + "'"));
  // The reboot that was due is named as cut short, once, after the wait began.
  const std::string dropped = "[INFO] Остановка службы, прервано: ожидание запуска файла 'reboot.bat' и его запуск";
  EXPECT_EQ(count_lines(dropped), 1) << testing::PrintToString(lines);
  EXPECT_LT(reboot, std::find(lines.begin(), lines.end(), dropped));
}

// Once the service is stopping nothing new begins: the scan in progress ends between
// two blocks, and no write, notice, launch or wait follows; what was done stays.
TEST_F(ValidationLoop, StopDuringACycleLetsNothingNewBegin) {
  const std::string updater = path(platform::join_path("updater", "updater.bat"));
  struct Case {
    const char* name;
    int stop_at_lookup;  // the register whose log lookup brings the stop (0, 1)
    std::string stop_line;
    const char* first_v_time;
  };
  const Case cases[] = {
      {"in the first register's scan", 0,
       "[INFO] Остановка службы, прервано: поиск ФР №0001 в логе кассового сервера", "2024-04-20 10:00:00"},
      {"in the second register's scan, after a confirmation", 1,
       "[INFO] Остановка службы, прервано: поиск ФР №0002 в логе кассового сервера", kNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    config_["validation_fn"]["logs_dir"] = "iiko";
    stale_confirmable("0001", "111");
    add_entry("0002", "222", "2024-04-20 10:00:00");
    save_config();
    const std::string logs =
        platform::join_path(platform::join_path(platform::join_path("appdata", "iiko"), "Cashserver"), "logs");
    write_log(logs, "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=111\nserialNumber=0002, fnNumber=999\n",
              "2024-05-01 09:00:00");
    int lookups = 0;
    validation::ScopedOutsideForTesting stopping_lookup({.get_user_appdata = [&](const std::string&) -> std::optional<std::string> {
      if (lookups++ == c.stop_at_lookup) request_stop();
      return path("appdata");
    }});
    run();

    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.stop_line), 1) << testing::PrintToString(lines);
    EXPECT_EQ(count_lines("[INFO] Будет запущен '" + updater + "'") +
                  count_lines("[ERROR] Не удалось запустить '" + updater + "'"),
              0)
        << "a confirmation does not launch the updater once the service is stopping";
    EXPECT_TRUE(clock_.waits.empty()) << "no reboot or interval wait";
    EXPECT_TRUE(sent_.empty()) << "no mismatch notice for the second register";
    EXPECT_EQ(saved_config()["fiscals"][0]["v_time"], c.first_v_time);
    EXPECT_EQ(saved_config()["fiscals"][1]["v_time"], "2024-04-20 10:00:00");
  }
}

TEST_F(ValidationLoop, ClearedRunningFlagMeansNoCycle) {
  add_entry("0001", "111", "2024-04-20 10:00:00");
  save_config();
  service_.is_running = false;
  run();
  EXPECT_TRUE(clock_.waits.empty());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ValidationLoop, UpdaterMode2WritesRunMode333AndReloadsTheWorkingCopy) {
  // Cycle 1 blanks 0009 (expired) and confirms 0001; the purge drops the blank
  // from the file and the working copy alike, reloaded or not: cycle 2 says
  // nothing of it.
  struct Case {
    int updater_mode;
    int mode_after;
    int blank_errors_in_cycle_2;
  };
  for (const Case& c : {Case{2, 333, 0}, Case{1, 1, 0}}) {
    SCOPED_TRACE(c.updater_mode);
    fresh_log();
    clock_.set(local_instant(kNow));
    clock_.waits.clear();
    service_.is_running = true;
    stop_scope_.emplace();  // a fresh run: no stop request yet
    config_["service"]["updater_mode"] = c.updater_mode;
    config_["fiscals"] = Document::array();
    add_entry("0009", "999", "2024-04-01 10:00:00");
    stale_confirmable("0001", "111");
    save_config();
    cash_log("serialNumber=0001, fnNumber=111\n");
    stop_at_wait(2);
    run();

    auto saved = saved_config();
    EXPECT_EQ(saved["service"]["updater_mode"], c.mode_after);
    EXPECT_EQ(saved["fiscals"], Document::array({entry("0001", "111", "2024-05-01 10:00:00")}));
    auto lines = log_lines();
    auto cycle2 = std::find(lines.begin(), lines.end(), "[INFO] До следующей проверки осталось 12 часов");
    ASSERT_NE(cycle2, lines.end());
    EXPECT_EQ(std::count(cycle2, lines.end(),
                         "[ERROR] Не удалось вычислить разницу между текущей датой и датой последней валидации ФН."),
              c.blank_errors_in_cycle_2);
  }
}

// The settings file the loop is given is the one it reads, writes back and reloads;
// service.json itself stays as it was.
TEST_F(ValidationLoop, TheNamedSettingsFileIsReadAndWritten) {
  config_["service"]["updater_mode"] = 1;
  save_config();  // service.json: nothing to check
  const std::string untouched = read_file("service.json");
  config_["service"]["updater_mode"] = 2;
  stale_confirmable("0001", "111");
  const std::string name = "настройки.json";
  write_file(name, settings::to_json_text(config_));
  cash_log("serialNumber=0001, fnNumber=111\n");
  stop_at_wait(1);
  fn_check_process(name, "updater", "updater.bat", service_);

  const Document saved = Document::parse(read_file(name));
  EXPECT_EQ(saved["service"]["updater_mode"], 333);
  EXPECT_EQ(saved["fiscals"], Document::array({entry("0001", "111", "2024-05-01 10:00:00")}));
  EXPECT_EQ(count_lines("[INFO] По логам будет произведено сопоставление ФР и ФН"), 1);
  EXPECT_EQ(read_file("service.json"), untouched);
}

TEST_F(ValidationLoop, IntervalSetting) {
  struct Case {
    Document interval;
    std::vector<std::chrono::milliseconds> waits;
    bool warning;
  };
  const std::int64_t max_wait = 0xFFFFFFFE;
  const std::vector<Case> cases = {
      {"6", {6h}, false},
      {"six", {12h}, false},
      {1.5, {1h}, false},
      {0, {12h}, true},
      {-3, {12h}, true},
      {2000, {std::chrono::milliseconds(max_wait), std::chrono::milliseconds(2000 * 3600000LL - max_wait)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval.dump());
    fresh_log();
    clock_.waits.clear();
    service_.is_running = true;
    stop_scope_.emplace();  // a fresh run: no stop request yet
    config_["validation_fn"]["interval"] = c.interval;
    save_config();
    // Stop once the first interval has been waited in full.
    clock_.on_wait = [&](std::size_t k) {
      if (k == c.waits.size() + 1) request_stop();
    };
    run();
    auto want = c.waits;
    want.push_back(c.waits.front());
    EXPECT_EQ(clock_.waits, want);
    EXPECT_EQ(has_line("[WARNING] Некорректный интервал проверки (" + c.interval.dump() +
                       " ч.), будет использоваться 12 ч."),
              c.warning);
  }
}

TEST_F(ValidationLoop, StartFailuresGoToTheCaller) {
  struct Case {
    const char* name;
    std::function<void(Document&)> change;
    bool delay_error;
  };
  const std::vector<Case> cases = {
      {"target_time 24:00", [](Document& d) { d["validation_fn"]["target_time"] = "24:00"; }, true},
      {"target_time 05:30:00", [](Document& d) { d["validation_fn"]["target_time"] = "05:30:00"; }, true},
      {"no validation_fn", [](Document& d) { d.erase("validation_fn"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_log();
    Document config = config_;
    c.change(config);
    write_file("service.json", settings::to_json_text(config));
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(has_line("[ERROR] Не удалось вычислить дату для перезагрузки"), c.delay_error);
    EXPECT_FALSE(has_line("[CRITICAL] Произошло нештатное прерывание основного потока"));
    EXPECT_TRUE(clock_.waits.empty());
  }
}

TEST_F(ValidationLoop, FailuresInACycleEndTheProcess) {
  struct Case {
    const char* name;
    std::function<void(Document&)> change;
    const char* detail;  // the failure's kind and text after the critical line
  };
  const std::vector<Case> cases = {
      {"fiscals null", [](Document& d) { d["fiscals"] = nullptr; }, "  KeyError: service.json has no 'fiscals'"},
      {"fiscals missing", [](Document& d) { d.erase("fiscals"); }, "  KeyError: service.json has no 'fiscals'"},
      {"fiscals not a list", [](Document& d) { d["fiscals"] = "0001"; },
       "  TypeError: service.json 'fiscals' is not an array"},
      {"a required key missing for a stale entry",
       [](Document& d) {
         d["validation_fn"].erase("fnNumber_key");
         d["fiscals"].push_back(entry("0001", "111", "2024-04-01 10:00:00"));
       },
       "  RuntimeError: validation_fn has no 'fnNumber_key'"},
      {"no service object when a mismatch takes reboot_file",
       [](Document& d) {
         d.erase("service");
         d["fiscals"].push_back(entry("0001", "111", "2024-04-01 10:00:00"));
       },
       "  KeyError: service.json has no 'service' object"},
      {"reboot_file not a text",
       [](Document& d) {
         d["service"]["reboot_file"] = 7;
         d["fiscals"].push_back(entry("0001", "111", "2024-04-01 10:00:00"));
       },
       "  TypeError: service.reboot_file is not a text"},
  };
  cash_log("serialNumber=0001, fnNumber=999\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_log();
    Document config = config_;
    c.change(config);
    write_file("service.json", settings::to_json_text(config));
    try {
      run();
      ADD_FAILURE() << "the loop returned";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.code, 1);
    }
    EXPECT_TRUE(has_line("[CRITICAL] Произошло нештатное прерывание основного потока"));
    EXPECT_TRUE(has_line(c.detail)) << c.detail;
    EXPECT_TRUE(clock_.waits.empty());
  }
}

}  // namespace
}  // namespace zerlin::test
