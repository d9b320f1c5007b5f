// The service log's ERROR and CRITICAL lines passed on as events (the Windows event
// log's writer replaced by a recorder), once per distinct message a minute.
#include <gtest/gtest.h>

#include <memory>

#include "logging/error_events.h"
#include "logging/logger.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"

namespace zerlin::logging {
namespace {
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// The steps of a case run in order against one limiter, so each expectation rests on what the
// earlier steps left behind. A window runs from the pass that opened it and is over at exactly one
// minute: 59'999 ms is still held back, 60 s passes.
TEST(RateLimiter, OnePassPerKeyAndWindow) {
  struct Step {
    const char* key;
    std::chrono::milliseconds at;  // from the start
    bool passes;
  };
  struct Case {
    const char* name;
    std::size_t max_keys;
    std::vector<Step> steps;
  };
  // In the full case "a" (0 s) and "b" (1 s) take both places, so "c" is refused at 2 s. At 60 s
  // the window of "a" is over and "c" gets its place; "d" waits one second more for the place of
  // "b", and "a" is refused at 62 s because "c" and "d" now hold both. In the set-back case the
  // window starts again from the earlier time, hence the refusal 1 s after it.
  const Case cases[] = {
      {"the same key within the minute waits, at the minute it passes",
       1024,
       {{"a", 0ms, true}, {"a", 1s, false}, {"a", 59'999ms, false}, {"a", 60s, true}, {"a", 61s, false},
        {"a", 120s, true}}},
      {"keys are independent", 1024, {{"a", 0ms, true}, {"b", 1ms, true}, {"a", 2ms, false}, {"b", 3ms, false}}},
      {"a held-back key does not restart its window",
       1024,
       {{"a", 0ms, true}, {"a", 30s, false}, {"a", 59s, false}, {"a", 60s, true}}},
      {"a clock set back lets the key pass", 1024, {{"a", 10min, true}, {"a", 0ms, true}, {"a", 1s, false}}},
      {"the empty key is a key", 1024, {{"", 0ms, true}, {"", 1s, false}}},
      {"full: a new key waits until an old one's window is over",
       2,
       {{"a", 0ms, true}, {"b", 1s, true}, {"c", 2s, false}, {"c", 60s, true}, {"d", 60s, false},
        {"d", 61s, true}, {"a", 62s, false}}},
  };
  const auto start = test::local_time(2024, 5, 1, 10, 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateLimiter limiter(1min, c.max_keys);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      EXPECT_EQ(limiter.allow(s.key, start + s.at), s.passes)
          << "step " << i << ": '" << s.key << "' at " << s.at.count() << " ms";
    }
  }
}

// The limit counts bytes, and the mark is part of it. A limit of 11 leaves eight bytes beside the
// mark, which is four two-byte letters; a limit of 2 has no room for the mark, so the text is cut
// without one.
TEST(CutText, AtMostTheLimitAndNeverInsideACharacter) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven char", 10, "eleven ..."},
      // "Ошибка" is two bytes a letter: 7 and 8 bytes leave room for two letters and the mark.
      {"Ошибка", 7, "Ош..."},
      {"Ошибка", 8, "Ош..."},
      {"Ошибка", 12, "Ошибка"},
      {"Ошибка", 11, "Ошиб..."},
      {"€€", 5, "..."},  // a three-byte character that does not fit whole
      {"abcdef", 2, "ab"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.max));
    std::string got = cut_text(c.text, c.max);
    EXPECT_EQ(got, c.expected);
    EXPECT_LE(got.size(), c.max);
  }
}

// The service log with a recorder in place of the event log, on the fake clock.
class ErrorEventsTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("debug");
    // The text is recorded before the status is chosen, so a refused write shows in events_ too.
    // fail_writes_ is read at each write, which lets a test switch it after the sink is built.
    sink_ = std::make_shared<ErrorEventSink>([this](const std::string& text) {
      events_.push_back(text);
      return fail_writes_ ? platform::Status(platform::Errc::access_denied, "no rights") : platform::Status();
    });
    logger_service().set_sink(sink_);
  }

  test::FakeClock clock_;
  std::shared_ptr<ErrorEventSink> sink_;
  Events events_;
  bool fail_writes_ = false;
};

// The channel is at DEBUG and writes the lower levels as well, so it is the sink that leaves them
// out. An event holds the message and its detail lines, without the time and level of the file's
// line.
TEST_F(ErrorEventsTest, EachErrorAndCriticalLineOnceWithItsDetails) {
  const Failure details{"store.cpp:10 (write)", FailureKind::os_error, "Отказано в доступе"};
  logger_service().debug("отладка");
  logger_service().info("Служба запущена");
  logger_service().warning("предупреждение");
  logger_service().error("Не удалось записать данные в 'C:\\Касса\\service.json'.", details);
  logger_service().critical("Запуск основного потока завершился с ошибкой");
  logger_zerlin().error("Не удалось инициализировать драйвер");  // another channel: no sink
  EXPECT_EQ(events_, (Events{"Не удалось записать данные в 'C:\\Касса\\service.json'.\n"
                             "  at store.cpp:10 (write)\n  OSError: Отказано в доступе",
                             "Запуск основного потока завершился с ошибкой"}));
  EXPECT_EQ(sink_->dropped(), 0u);
}

// The first message passes at 0 s, is dropped twice at 10 s and once at 59.999 s, and passes again
// at 60 s. The second passes at 11 s, is dropped at 61 s, only 50 s later, and passes at 72 s.
// That makes four events and four drops.
TEST_F(ErrorEventsTest, TheSameMessageAtMostOnceAMinute) {
  struct Step {
    std::chrono::milliseconds advance;  // before the line
    Level level;
    const char* message;
    const char* detail;  // nullptr: none
    bool event;
  };
  const Step steps[] = {
      {0ms, Level::error, "Не удалось сделать запрос к API Telegram", "timeout 1", true},
      {10s, Level::error, "Не удалось сделать запрос к API Telegram", "timeout 2", false},  // other details, same news
      {0ms, Level::critical, "Не удалось сделать запрос к API Telegram", nullptr, false},    // the level neither
      {1s, Level::error, "Не удалось отправить уведомление: Not Found", nullptr, true},
      {48'999ms, Level::error, "Не удалось сделать запрос к API Telegram", "timeout 3", false},  // 59.999 s
      {1ms, Level::error, "Не удалось сделать запрос к API Telegram", "timeout 4", true},         // 60 s
      {1s, Level::error, "Не удалось отправить уведомление: Not Found", nullptr, false},
      {11s, Level::error, "Не удалось отправить уведомление: Not Found", nullptr, true},
  };
  Events expected;
  for (const auto& s : steps) {
    clock_.advance(s.advance);
    std::string text = s.message;
    if (s.detail) {
      Failure f{"here", FailureKind::connection_error, s.detail};
      logger_service().log(s.level, s.message, &f);
      // An event carries the details of the line that passed, here "timeout 1" and "timeout 4";
      // those of the dropped lines are in the file only.
      text = message_with_details(s.message, &f);
    } else {
      logger_service().log(s.level, s.message);
    }
    if (s.event) expected.push_back(text);
  }
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(sink_->dropped(), 4u);
  // The log keeps every line: only the events are bounded.
  size_t errors = 0;
  for (const auto& l : log_lines())
    if (l.rfind("[ERROR]", 0) == 0 || l.rfind("[CRITICAL]", 0) == 0) ++errors;
  EXPECT_EQ(errors, std::size(steps));
}

TEST_F(ErrorEventsTest, OnlyWhatTheChannelWrites) {
  // A channel at CRITICAL drops ERROR lines before any sink sees them.
  logger_service().shutdown();
  logger_service().setup(path("logs"), Level::critical, 7, false);
  logger_service().set_sink(sink_);
  logger_service().error("не записано");
  logger_service().critical("записано");
  EXPECT_EQ(events_, Events{"записано"});
  // Without a sink nothing more is passed on.
  logger_service().set_sink(nullptr);
  logger_service().critical("после");
  EXPECT_EQ(events_, Events{"записано"});
}

// The two messages differ, so the rate limit holds neither back and both reach the failing writer.
// The exact comparison of the file also shows that a failed event adds no line of its own.
TEST_F(ErrorEventsTest, AFailedEventLosesNothingInTheFile) {
  fail_writes_ = true;
  logger_service().error("первая");
  logger_service().error("вторая");
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_EQ(sink_->failed(), 2u);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"[ERROR] первая", "[ERROR] вторая"}));
}

TEST_F(ErrorEventsTest, AHugeMessageIsCutToWhatAnEventHolds) {
  std::string huge;
  while (huge.size() < 100'000) huge += "Ошибка ";
  logger_service().error(huge);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_LE(events_[0].size(), kMaxEventText);
  // The characters here are one or two bytes long, so cutting between them gives up at most one
  // byte below the limit. The lower bound catches a cut that throws away much more than it has to.
  // The 13 bytes compared below are one whole "Ошибка " of six two-byte letters and a space.
  EXPECT_GT(events_[0].size(), kMaxEventText - 8);
  EXPECT_EQ(events_[0].substr(events_[0].size() - 3), "...");
  EXPECT_EQ(events_[0].substr(0, 13), "Ошибка ");
  // The file has the whole line.
  EXPECT_NE(read_file("logs/service.log").find(huge), std::string::npos);
}

}  // namespace
}  // namespace zerlin::logging
