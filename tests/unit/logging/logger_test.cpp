/*
 * Runs the service and zerlin log channels through set-up, lines and shutdown, and compares what
 * is left in the logs folder with what is expected. The channels are reached through free
 * functions and are not part of the fixture, so a test sets up the channel it writes to. Where
 * dates matter, a fake clock is made before the set-up, and touch() plants files with chosen
 * modification times, because the set-up compares the log's last write with today to decide on
 * rotation. After that it is the first line of a new day that rotates the file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "logging/logger.h"
#include "platform/path.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"

namespace zerlin::logging {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeClock;
using test::local_time;

class LoggerTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    logs_ = path("logs");
    fs::create_directories(platform::to_path(logs_));
  }
  // The time is set after the content, since writing the file would move its modification time to
  // the present. last_write_time takes the file clock's time, hence the conversion.
  void touch(const std::string& rel, std::chrono::system_clock::time_point mtime, const std::string& content = "") {
    write_file(platform::join_path("logs", rel), content);
    fs::last_write_time(platform::to_path(path(platform::join_path("logs", rel))),
                        std::chrono::file_clock::from_sys(mtime));
  }
  // Sorted because a directory iterator gives the names in no particular order.
  std::vector<std::string> log_folder() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(platform::to_path(logs_))) names.push_back(platform::from_path(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string logs_;
};

TEST_F(LoggerTest, LineLayout) {
  auto t = local_time(2024, 5, 1, 7, 30, 5, 42);
  EXPECT_EQ(format_entry(t, Level::info, "Служба запущена", nullptr), "2024-05-01 07:30:05,042 [INFO] Служба запущена");
  // The time is now 42.999 ms past the second and still prints as 042; rounding would give 043.
  EXPECT_EQ(format_entry(t + 999us, Level::critical, "x", nullptr), "2024-05-01 07:30:05,042 [CRITICAL] x")
      << "milliseconds are cut, not rounded";
  Failure f{"store.cpp:10 (f)", FailureKind::os_error, "disk full"};
  EXPECT_EQ(format_entry(t, Level::error, "msg", &f),
            "2024-05-01 07:30:05,042 [ERROR] msg\n  at store.cpp:10 (f)\n  OSError: disk full");
}

TEST_F(LoggerTest, FileLinesEndWithCrLfAtEveryBreak) {
  FakeClock clock(2024, 5, 1, 7, 30, 5, 42);
  logger_service().setup(logs_, Level::debug, 7, false);
  logger_service().info("first\nsecond\r\nthird");
  logger_service().error("failed", failure(FailureKind::value_error, "bad"));
  const std::string file = read_file("logs/service.log");
  // The 72 bytes are 38 for the first line with its time stamp, 8 for "second" and 7 for "third",
  // each with its line end, and 19 for the next entry's time down to the seconds. Both kinds of
  // break in the message come out as one CR LF.
  EXPECT_EQ(file.substr(0, 72), "2024-05-01 07:30:05,042 [INFO] first\r\nsecond\r\nthird\r\n2024-05-01 07:30:05");
  EXPECT_NE(file.find("[ERROR] failed\r\n  at "), std::string::npos);
  // A break that already was CR LF must not gain a second CR.
  EXPECT_EQ(file.find("\r\r"), std::string::npos);
  EXPECT_EQ(file.substr(file.size() - 17), "ValueError: bad\r\n");
}

// The console follows the threshold but leaves out DEBUG even when the file takes it, as the
// second case shows.
TEST_F(LoggerTest, ThresholdAndConsoleEcho) {
  struct Case {
    Level threshold;
    std::vector<std::string> file;
    std::vector<std::string> console;
  } cases[] = {
      {Level::warning, {"[WARNING] w", "[ERROR] e"}, {"[WARNING] w", "[ERROR] e"}},
      {Level::debug, {"[DEBUG] d", "[INFO] i", "[WARNING] w", "[ERROR] e"}, {"[INFO] i", "[WARNING] w", "[ERROR] e"}},
      {Level::info, {"[INFO] i", "[WARNING] w", "[ERROR] e"}, {"[INFO] i", "[WARNING] w", "[ERROR] e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(level_name(c.threshold));
    fs::remove(platform::to_path(path("logs/zerlin.log")));
    logger_zerlin().setup(logs_, c.threshold, 7, true);
    testing::internal::CaptureStdout();
    logger_zerlin().debug("d");
    logger_zerlin().info("i");
    logger_zerlin().warning("w");
    logger_zerlin().error("e");
    std::string out = testing::internal::GetCapturedStdout();
    // The channel is shut down before its file is read, and the next round removes that file
    // before it sets the channel up again with another threshold.
    logger_zerlin().shutdown();
    EXPECT_EQ(log_lines("zerlin"), c.file);
    std::vector<std::string> console;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      // Skips the 23 characters of the time stamp and the space after it, which vary from run to
      // run, and keeps the text from the level on.
      console.push_back(out.substr(pos + 24, end - pos - 24));
      pos = end + 1;
    }
    EXPECT_EQ(console, c.console);
  }
}

// Lines logged before the set-up are held in order and go into the file ahead of later ones. The
// threshold becomes known only with the set-up and is applied to the held lines too, so the DEBUG
// one is not written.
TEST_F(LoggerTest, EntriesBeforeSetUpAreWrittenOnceTheChannelExists) {
  FakeClock clock(2024, 5, 1, 7, 0, 0);
  logger_service().warning("before 1");
  logger_service().debug("before 2 (below threshold)");
  logger_service().info("before 3");
  EXPECT_FALSE(exists("logs/service.log"));
  logger_service().setup(logs_, Level::info, 7, false);
  logger_service().info("after");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[WARNING] before 1", "[INFO] before 3", "[INFO] after"}));
}

// log_days counts rotated files rather than calendar days. Nine files from 10 to 18 April and the
// log rotated to 1 May make ten; keeping 7 leaves seven of them, although on 3 May all the April
// files are more than two weeks old. Keeping 14 leaves all ten, and 0 sets no limit.
TEST_F(LoggerTest, StartUpRotationAndRetention) {
  struct Case {
    const char* name;
    int log_days;
    int older_files;  // rotated files of earlier days already present
    bool written_today;
    size_t expected_rotated;
  } cases[] = {
      {"last written two days ago, nine older files, keep 7", 7, 9, false, 7},
      {"written today: appended, nothing rotated", 7, 0, true, 0},
      {"keep 0 keeps everything", 0, 9, false, 10},
      {"keep 14", 14, 9, false, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(platform::to_path(logs_));
    fs::create_directories(platform::to_path(logs_));
    FakeClock clock(2024, 5, 3, 9, 0, 0);
    for (int i = 0; i < c.older_files; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "service.log.2024-04-%02d", 10 + i);
      touch(name, local_time(2024, 4, 10 + i, 23, 0, 0));
    }
    touch("zerlin.log.2024-01-01", local_time(2024, 1, 1, 1, 0, 0));  // the other channel's
    touch("service.log.old", local_time(2024, 1, 1, 1, 0, 0));         // not a rotated name
    auto mtime = c.written_today ? local_time(2024, 5, 3, 8, 0, 0) : local_time(2024, 5, 1, 18, 0, 0);
    touch("service.log", mtime, "old line\r\n");

    logger_service().setup(logs_, Level::info, c.log_days, false);
    logger_service().info("new");
    // Shut down inside the loop, so that the next round can clear the folder and set the channel
    // up afresh.
    logger_service().shutdown();

    auto names = log_folder();
    // The prefix with the year leaves out service.log itself, service.log.old and the other
    // channel's file.
    size_t rotated = std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.rfind("service.log.2024-", 0) == 0;
    });
    EXPECT_EQ(rotated, c.expected_rotated);
    EXPECT_TRUE(std::count(names.begin(), names.end(), "zerlin.log.2024-01-01"));
    EXPECT_TRUE(std::count(names.begin(), names.end(), "service.log.old"));
    if (c.written_today) {
      EXPECT_EQ(read_file("logs/service.log").substr(0, 10), "old line\r\n");
    } else {
      EXPECT_EQ(read_file("logs/service.log.2024-05-01"), "old line\r\n");
      EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] new"});
    }
  }
}

TEST_F(LoggerTest, RotatesWithTheFirstLineAfterMidnightUnderTheDayBefore) {
  FakeClock clock(2024, 5, 1, 23, 59, 59);
  logger_service().setup(logs_, Level::info, 7, false);
  logger_service().info("before midnight");
  // Two seconds on it is 00:00:01 on 2 May, and the line logged then goes to a new file. The old
  // one gets the date of the day it was begun, not the day it is rotated.
  clock.advance(2s);
  logger_service().info("after midnight");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] after midnight"});
  EXPECT_NE(read_file("logs/service.log.2024-05-01").find("[INFO] before midnight"), std::string::npos);

  // Days without lines: the file keeps the date it was begun on.
  clock.set_local(2024, 5, 4, 12, 0, 0);
  logger_service().info("three days later");
  EXPECT_NE(read_file("logs/service.log.2024-05-02").find("after midnight"), std::string::npos);
  EXPECT_FALSE(exists("logs/service.log.2024-05-03"));
}

// The set-up alone rotates here, without a line being logged. The file already under that name is
// overwritten rather than appended to, so "stale" is gone.
TEST_F(LoggerTest, ExistingRotatedNameIsReplaced) {
  FakeClock clock(2024, 5, 2, 10, 0, 0);
  touch("service.log.2024-05-01", local_time(2024, 5, 1, 1, 0, 0), "stale\r\n");
  touch("service.log", local_time(2024, 5, 1, 20, 0, 0), "current\r\n");
  logger_service().setup(logs_, Level::info, 7, false);
  EXPECT_EQ(read_file("logs/service.log.2024-05-01"), "current\r\n");
}

// The zerlin channel keeps a single rotated file. Had it counted files beyond its own name, the
// five of the service channel would have been cut down as well.
TEST_F(LoggerTest, ChannelsRotateIndependently) {
  FakeClock clock(2024, 5, 10, 10, 0, 0);
  for (int d = 1; d <= 5; ++d) {
    char name[64];
    std::snprintf(name, sizeof name, "service.log.2024-05-0%d", d);
    touch(name, local_time(2024, 5, d, 12, 0, 0));
  }
  touch("zerlin.log", local_time(2024, 5, 9, 12, 0, 0));
  logger_zerlin().setup(logs_, Level::info, 1, false);
  auto names = log_folder();
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.rfind("service.log.", 0) == 0; }), 5);
  EXPECT_TRUE(std::count(names.begin(), names.end(), "zerlin.log.2024-05-09"));
}

TEST_F(LoggerTest, ConcurrentEntriesAreWrittenWhole) {
  logger_service().setup(logs_, Level::info, 7, false);
  auto writer = [](const char* who) {
    for (int i = 0; i < 300; ++i)
      logger_service().error(std::string(who) + " " + std::to_string(i) + "\nline two of " + who,
                             failure(FailureKind::runtime_error, std::string("text of ") + who));
  };
  std::thread a(writer, "A"), b(writer, "B");
  a.join();
  b.join();
  auto lines = log_lines();
  // Each of the 600 entries takes four lines: two of the message, the place, and the kind with its
  // text. The count is asserted, not just expected, because the loop reads up to lines[i + 3].
  ASSERT_EQ(lines.size(), 600u * 4);
  for (size_t i = 0; i < lines.size(); i += 4) {
    ASSERT_EQ(lines[i].rfind("[ERROR] ", 0), 0u) << i;
    // "[ERROR] " is eight characters, so the ninth is the writer's letter. The other three lines
    // of the entry must belong to the same writer, or the threads' entries were mixed.
    std::string who = lines[i].substr(8, 1);
    EXPECT_EQ(lines[i + 1], "line two of " + who);
    EXPECT_EQ(lines[i + 2].rfind("  at ", 0), 0u);
    EXPECT_EQ(lines[i + 3], "  RuntimeError: text of " + who);
  }
}

// An unknown or empty name gives no level at all rather than a default one; choosing a fallback is
// left to the caller.
TEST(LevelTest, NamesParseIgnoringCase) {
  EXPECT_EQ(parse_level("info"), Level::info);
  EXPECT_EQ(parse_level("WaRnInG"), Level::warning);
  EXPECT_EQ(parse_level("debug"), Level::debug);
  EXPECT_FALSE(parse_level("verbose"));
  EXPECT_FALSE(parse_level(""));
}

}  // namespace
}  // namespace zerlin::logging
