#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "notify/https.h"
#include "notify/outbox.h"
#include "notify/testing.h"
#include "platform/host.h"
#include "platform/path.h"
#include "platform/testing.h"
#include "service/service.h"
#include "service/testing.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "support/launch_probe.h"
#include "support/program_folder.h"

namespace zerlin::service {
namespace {
using settings::Document;

// Carries the exit code from the hook to the test. It does not derive from std::exception, so a
// handler for std::exception on the way does not swallow it.
struct ExitCalled {
  int code;
};
[[noreturn]] void throwing_exit(int code) { throw ExitCalled{code}; }

// The hooks are active from SetUp to TearDown. A test may put its own collection hook over the
// fixture's for a scope; collections_ and mode_at_collection_ are then filled only if that hook
// does it.
class ControllerTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("info");
    exit_hook_.emplace(&throwing_exit);
    collections_ = 0;
    loop_args_.clear();
    (void)service_.hWaitStop.try_consume();  // no stop request left from an earlier test
    collect_.emplace([this] {
      ++collections_;
      // What the file says while the collection runs.
      mode_at_collection_ = Document::parse(read_file("service.json"))["service"]["updater_mode"];
    });
    // Records the call and returns at once, so main() comes back. The two bars make loop_args_
    // non-empty whatever the arguments are, so an empty string means that the loop was not
    // entered.
    validate_.emplace([this](const std::string& config, const std::string& folder, const std::string& exe,
                             ServiceState& s) {
      loop_args_ = config + "|" + folder + "|" + exe;
      loop_saw_running_ = s.is_running;
    });
    service_.construct();
  }
  void TearDown() override {
    validate_.reset();
    collect_.reset();
    exit_hook_.reset();
    ProgramFolderTest::TearDown();
  }
  std::optional<platform::ScopedExitHookForTesting> exit_hook_;
  std::optional<ScopedCollectForTesting> collect_;
  std::optional<ScopedValidateForTesting> validate_;
  // Both arguments are pasted in as raw JSON, so text needs its own quotes: "\"yes\"" gives a
  // string, "2" gives a number.
  void write_service(const std::string& service_members, const std::string& validation = "true") {
    write_file("service.json", R"({"service": {)" + service_members + R"(}, "validation_fn": {"enabled": )" +
                                   validation + R"(}, "fiscals": []})");
  }
  Document file() { return Document::parse(read_file("service.json")); }
  bool has_line(const std::string& l) {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  }

  Service service_;
  int collections_ = 0;
  Document mode_at_collection_;
  std::string loop_args_;
  bool loop_saw_running_ = false;
};

// Modes 2 and 333 hand over to each other: 2 collects, writes 333 and launches, while 333 writes 2
// and goes on to validation without collecting. Mode 1 collects, launches and validates in one run
// and leaves the file alone; the other numbers tried collect once and stop.
TEST_F(ControllerTest, RunModes) {
  struct Case {
    const char* name;
    std::string mode;        // JSON of service.updater_mode
    std::string validation;  // JSON of validation_fn.enabled
    int collections;
    std::string mode_after;  // JSON of the mode in the file afterwards
    bool launched;
    bool loop;
    bool stopped_itself;
  } cases[] = {
      {"2: collect, write 333, launch", "2", "true", 1, "333", true, false, false},
      {"2 as text", "\"2\"", "true", 1, "333", true, false, false},
      {"2.7 is 2", "2.7", "true", 1, "333", true, false, false},
      {"333: write 2, validate", "333", "true", 0, "2", false, true, false},
      {"333 as text: the whole number 2 is written", "\"333\"", "1", 0, "2", false, true, false},
      {"333 with validation off", "333", "false", 0, "2", false, false, false},
      {"1: collect, launch, validate", "1", "true", 1, "1", true, true, false},
      {"1 with validation \"yes\" (fallback on)", "1", "\"yes\"", 1, "1", true, true, false},
      {"1 with validation 2: off", "1", "2", 1, "1", true, false, false},
      {"abc falls back to 1", "\"abc\"", "true", 1, "\"abc\"", true, true, false},
      {"0: collect and stop", "0", "true", 1, "0", false, false, true},
      {"-1: collect and stop", "-1", "true", 1, "-1", false, false, true},
      {"false is 0", "false", "true", 1, "false", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    write_service(R"("updater_mode": )" + c.mode + R"(, "updater_name": "run.bat", "log_days": 7)", c.validation);
    test::write_probe_script(path("updater/run.bat"), "launched.txt");

    service_.main();

    EXPECT_EQ(collections_, c.collections);
    Document after = file();
    EXPECT_EQ(after["service"]["updater_mode"], Document::parse(c.mode_after));
    // Compares text, so a moved member fails too: for mode 2 the expected text is
    // {"updater_mode":333,"updater_name":"run.bat","log_days":7}.
    EXPECT_EQ(after["service"].dump(),
              R"({"updater_mode":)" + Document::parse(c.mode_after).dump() + R"(,"updater_name":"run.bat","log_days":7})")
        << "only the mode changes, in its place";
    EXPECT_EQ(has_line("[INFO] Будет запущен '" + path("updater/run.bat") + "'"), c.launched);
    if (c.launched) {
      EXPECT_EQ(test::wait_for_marker(path("updater/launched.txt")), "0")
          << "no arguments, its own folder as working folder";
    }
    EXPECT_EQ(!loop_args_.empty(), c.loop);
    if (c.loop) {
      EXPECT_EQ(loop_args_, "service.json|updater|run.bat");
    }
    EXPECT_EQ(has_line("[INFO] Служба остановлена"), c.stopped_itself);
    // A run that did not stop itself leaves is_running true although main() has returned, because
    // nothing here asked for a stop.
    EXPECT_EQ(service_.is_running.load(), !c.stopped_itself);
    // Matches just the first row, since the "2 as text" row has the quotes in its mode. During the
    // collection the file must still say 2.
    if (c.collections && std::string(c.mode) == "2") {
      EXPECT_EQ(mode_at_collection_, 2) << "written after collecting";
    }
  }
}

TEST_F(ControllerTest, Mode2WritesBeforeLaunchingAndRereadsTheCollectedFile) {
  write_service(R"("updater_mode": 2, "updater_name": "probe.bat")");
  // The collection changes the register in the file; the write-back keeps that.
  ScopedCollectForTesting collect([this] {
    write_file("service.json", R"({"service": {"updater_mode": 2, "updater_name": "probe.bat"}, "fiscals": [{"serialNumber": "1"}]})");
  });
  // The script copies service.json as it stands when the updater runs, so the copy shows what was
  // on disk by then. It runs in the updater folder, hence the step up to the parent.
  write_file("updater/probe.bat",
#ifdef _WIN32
             "@echo off\r\ncopy ..\\service.json seen.json >nul\r\n"
#else
             "cp ../service.json seen.json\n"
#endif
  );
  service_.main();
  std::string seen = test::wait_for_marker(path("updater/seen.json"));
  ASSERT_FALSE(seen.empty());
  Document s = Document::parse(seen);
  EXPECT_EQ(s["service"]["updater_mode"], 333) << "the updater sees the new mode";
  EXPECT_EQ(s["fiscals"][0]["serialNumber"], "1");
}

TEST_F(ControllerTest, NewInstallationWritesDefaultsAndTriesTheDefaultUpdater) {
  service_.main();
  // The run creates the file itself; equality with the whole default document also shows that it
  // changed no member afterwards.
  EXPECT_EQ(file(), settings::service_data());
  EXPECT_EQ(collections_, 1);
  EXPECT_TRUE(has_line("[ERROR] Не удалось запустить '" + path("updater/updater.exe") + "'"));
  EXPECT_EQ(loop_args_, "service.json|updater|updater.exe") << "the loop starts although the launch failed";
}

TEST_F(ControllerTest, AbsentUpdaterNameFallsBackToBatch) {
  // The section exists but lacks the name, so updater.bat is tried; a newly created file names
  // updater.exe instead, as the test above shows.
  write_service(R"("updater_mode": 1)");
  service_.main();
  EXPECT_TRUE(has_line("[ERROR] Не удалось запустить '" + path("updater/updater.bat") + "'"));
}

TEST_F(ControllerTest, CriticalPathEndsWithExitCode1WithoutLaunching) {
  struct Case {
    const char* name;
    std::string service_members;
    bool collector_throws;
  } cases[] = {
      {"updater_name is a number", R"("updater_mode": 1, "updater_name": 5)", false},
      {"updater_name is null, mode 2", R"("updater_mode": 2, "updater_name": null)", false},
      {"collector failure", R"("updater_mode": 1, "updater_name": "run.bat")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    write_service(c.service_members);
    test::write_probe_script(path("updater/run.bat"), "launched.txt");
    // Goes over the fixture's hook just for the row that needs it, and is removed at the end of
    // that pass of the loop.
    std::optional<ScopedCollectForTesting> failing;
    if (c.collector_throws) failing.emplace([] { throw std::runtime_error("connect.json has one slot"); });
    try {
      service_.main();
      ADD_FAILURE() << "the process should have ended";
    } catch (const ExitCalled& e) {
      EXPECT_EQ(e.code, 1);
    }
    auto lines = log_lines();
    auto it = std::find(lines.begin(), lines.end(), "[CRITICAL] Запуск основного потока завершился с ошибкой");
    ASSERT_NE(it, lines.end());
    // The entry's detail follows on lines of its own, so the line after the critical one has to
    // begin with "  at ".
    EXPECT_EQ((it + 1)->rfind("  at ", 0), 0u);
    EXPECT_FALSE(exists("updater/launched.txt"));
    EXPECT_TRUE(loop_args_.empty());
  }
}

TEST_F(ControllerTest, SettingsWithoutServiceSectionEndTheRunWithoutCollecting) {
  write_file("service.json", R"({"validation_fn": {}})");
  // The error leaves main() as an ordinary exception and not through the exit hook, which would
  // have thrown ExitCalled.
  EXPECT_THROW(service_.main(), std::runtime_error);
  EXPECT_EQ(collections_, 0);
  // SvcDoRun contains it: the run ends normally after the start lines.
  service_.SvcDoRun();
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 4u);
  // This is the first line of the whole log, so the check also demands that the failed main()
  // above wrote nothing to it.
  EXPECT_EQ(lines[0], "[INFO] Служба запущена");
  EXPECT_EQ(lines[1], "[INFO] Версия исполянемого файла: 2.1.1.6");
  EXPECT_EQ(lines[2], "[INFO] Рабочая директория: '" + folder_ + "'");
}

// The start says when the working folder stands in for an executable's folder that
// could not be read, right after naming the folder; otherwise it says nothing of it.
TEST_F(ControllerTest, TheStartWarnsWhenTheWorkingFolderStandsIn) {
  const std::string warning = "[WARNING] Папка программы не определена, используется рабочая папка: ";
  write_file("service.json", R"({"validation_fn": {}})");
  service_.SvcDoRun();
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "[INFO] Рабочая директория: '" + folder_ + "'");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(warning, 0) == 0; }), 0);

  // The second run appends to the same log, so its lines are found by offset: with 4 lines before
  // it, the folder line is lines[6] and the warning lines[7].
  const size_t before = lines.size();
  {
    ScopedProgramFolderForTesting standing_in(folder_, "not found: cannot read '/proc/self/exe'");
    service_.SvcDoRun();
  }
  lines = log_lines();
  ASSERT_GE(lines.size(), before + 4);
  EXPECT_EQ(lines[before + 2], "[INFO] Рабочая директория: '" + folder_ + "'");
  EXPECT_EQ(lines[before + 3], warning + "not found: cannot read '/proc/self/exe'");
}

// Temporaries that an interrupted write left (the process killed) go at the start,
// in the folders the service writes; nothing else does.
TEST_F(ControllerTest, TheStartRemovesStaleTemporaries) {
  write_service(R"("updater_mode": 0)");
  write_file("service.json.tmp-123", "{\"serv");
  write_file("date/00106900123456.json.tmp-4294967295", "");
  write_file("notes.tmp-abc", "x");
  write_file("updater/updater.bat.tmp-5", "x");  // not a folder the service writes
  service_.SvcDoRun();
  EXPECT_FALSE(exists("service.json.tmp-123"));
  EXPECT_FALSE(exists("date/00106900123456.json.tmp-4294967295"));
  EXPECT_TRUE(exists("notes.tmp-abc"));
  EXPECT_TRUE(exists("updater/updater.bat.tmp-5"));
  EXPECT_TRUE(has_line("[INFO] Удалён временный файл прерванной записи: '" + path("service.json.tmp-123") + "'"));
  EXPECT_TRUE(has_line("[INFO] Удалён временный файл прерванной записи: '" +
                       path("date/00106900123456.json.tmp-4294967295") + "'"));
  EXPECT_EQ(collections_, 1) << "the run goes on";
}

TEST_F(ControllerTest, StopRequestRepeatsAllStepsEachTime) {
  service_.SvcStop();
  service_.SvcStop();
  EXPECT_FALSE(service_.is_running);
  auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] Служба остановлена"), 2);
  // Auto-reset: one signal releases one wait.
  EXPECT_TRUE(service_.hWaitStop.try_consume());
  // Two SvcStop() calls set the event twice, yet it holds a single signal, so the second attempt
  // finds nothing.
  EXPECT_FALSE(service_.hWaitStop.try_consume());
}

// A run that ends with an error tells the service manager why (one code per cause);
// one that ends by itself or by a stop ends with 0.
TEST_F(ControllerTest, AStopDuringTheCollectionOfModeOtherIsLoggedOnce) {
  // The branch that stops the service itself finds it stopping already (a stop during
  // the collection's notices): one stop line, not a second one of its own.
  write_file("service.json", R"({"service": {"updater_mode": 0}, "fiscals": []})");
  // Counts by itself because it hides the fixture's hook, then stops the service from inside the
  // collection, before mode 0's own branch gets to stop it.
  ScopedCollectForTesting collect([this] {
    ++collections_;
    service_.SvcStop();
  });
  service_.SvcDoRun();
  EXPECT_EQ(collections_, 1);
  EXPECT_FALSE(service_.is_running);
  const auto lines = log_lines();
  // SvcStop() logs on each call, as the test above shows, so a count of 1 means that the branch
  // did not call it again.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] Служба остановлена"), 1) << testing::PrintToString(lines);
}

TEST_F(ControllerTest, RunOutcomeNamesTheCauseOfAnEndWithAnError) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    RunFailure expected;
  };
  // In the second row \xC3 opens a two-byte UTF-8 sequence and \x28 is not a continuation byte, so
  // the text is invalid. The last row makes service.json a directory, which exists but cannot be
  // read as a file.
  const Case cases[] = {
      {"a run mode that ends by itself", [this] { write_service(R"("updater_mode": 0)"); },
       RunFailure::none},
      {"service.json not UTF-8", [this] { write_file("service.json", "{\"service\": \"\xC3\x28\"}"); },
       RunFailure::settings_not_utf8},
      {"service.json without its service object",
       [this] { write_file("service.json", R"({"validation_fn": {}})"); },
       RunFailure::settings_without_service},
      {"service.json a folder",
       [this] { std::filesystem::create_directories(platform::to_path(path("service.json"))); },
       RunFailure::settings_unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    c.arrange();
    EXPECT_EQ(service_.run(), static_cast<platform::RunOutcome>(c.expected));
    EXPECT_EQ(has_line("[ERROR] Служба завершила работу с ошибкой"), c.expected != RunFailure::none);
    EXPECT_EQ(collections_, c.expected == RunFailure::none ? 1 : 0);
  }
  // The service manager is given these numbers, so they are pinned here: reordering the enum must
  // not change them.
  EXPECT_EQ(static_cast<int>(RunFailure::settings_unreadable), 3);
  EXPECT_EQ(static_cast<int>(RunFailure::settings_not_utf8), 4);
  EXPECT_EQ(static_cast<int>(RunFailure::settings_without_service), 5);
}

// A stop during the start's work lets nothing that would follow begin: no mode
// write, no updater launch, no validation loop; the collection is not begun after a
// stop during the outbox round.
TEST_F(ControllerTest, StopDuringTheStartLetsNothingNewBegin) {
  struct Case {
    const char* name;
    const char* mode;
    bool stop_in_outbox_round;  // else during the collection
    int collections;
    const char* mode_after;
    bool loop_entered;  // the loop finds the service stopping and runs no cycle
    const char* stop_line;
  };
  // A stop in the outbox round comes before the collection, so collections is 0; a stop during the
  // collection comes too late to prevent it, so it is 1. Mode 333 keeps 333 here, although an
  // uninterrupted run would have written 2.
  const Case cases[] = {
      {"mode 2, stop during the collection", "2", false, 1, "2", false,
       "[INFO] Остановка службы, прервано: запись режима обновления и запуск обновления"},
      {"mode 1, stop during the collection", "1", false, 1, "1", true,
       "[INFO] Остановка службы, прервано: запуск '"},
      {"mode 1, stop during the outbox round", "1", true, 0, "1", false,
       "[INFO] Остановка службы, прервано: сбор данных и запуск обновления"},
      {"mode 333, stop during the outbox round", "333", true, 0, "333", false,
       "[INFO] Остановка службы, прервано: сбор данных и запуск обновления"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    // 100000 days are about 273 years, so the notice from 2024 is still young enough to send.
    write_file("service.json", std::string(R"({"service": {"updater_mode": )") + c.mode +
                                   R"(, "updater_name": "run.bat"}, "validation_fn": {"enabled": true},)" +
                                   R"( "notification": {"enabled": true, "outbox_days": 100000,)" +
                                   R"( "authentication": {"encryption": false, "bot_token": "1:t", "chat_id": "1"}},)" +
                                   R"( "fiscals": []})");
    write_file(notify::outbox_name, R"({"notices": [{"time": "2024-04-30 10:00:00", "text": "kept"}]})");
    test::write_probe_script(path("updater/run.bat"), "launched.txt");
    int requests = 0;
    // Answers each request as accepted, so the single kept notice makes a single request; in the
    // outbox rows the stop arrives while that request is under way.
    notify::Transport transport = [&](const notify::HttpRequest&) {
      ++requests;
      if (c.stop_in_outbox_round) service_.SvcStop();
      return notify::HttpAnswer{200, R"({"ok":true})", ""};
    };
    notify::ScopedTransportForTesting transport_scope(transport);
    std::optional<ScopedCollectForTesting> stopping;
    if (!c.stop_in_outbox_round) {
      stopping.emplace([this] {
        ++collections_;
        service_.SvcStop();
      });
    }
    service_.SvcDoRun();

    EXPECT_EQ(requests, 1);
    EXPECT_EQ(collections_, c.collections);
    EXPECT_EQ(file()["service"]["updater_mode"].dump(), c.mode_after) << "no mode write";
    EXPECT_EQ(!loop_args_.empty(), c.loop_entered);
    // False in the row that enters the loop, since the service is already stopping by then, and
    // false from the start in the others.
    EXPECT_FALSE(loop_saw_running_);
    const auto lines = log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("[INFO] Остановка службы, прервано: ", 0) == 0; }),
              1)
        << testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(c.stop_line, 0) == 0; }));
    EXPECT_FALSE(has_line("[INFO] Будет запущен '" + path("updater/run.bat") + "'"));
    EXPECT_EQ(service_.failure, RunFailure::none);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a launched probe would have written by now
  EXPECT_FALSE(exists("updater/launched.txt"));
}

}  // namespace
}  // namespace zerlin::service
