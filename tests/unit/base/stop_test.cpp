#include "base/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/launcher.h"
#include "base/testing.h"
#include "support/fake_clock.h"
#include "support/launch_probe.h"
#include "support/program_folder.h"

namespace zerlin {
namespace {
using namespace std::chrono_literals;

TEST(StopRequest, WaitRunsItsFullLengthWithoutAStop) {
  ScopedStopRequest clean;
  test::FakeClock clock;
  const auto before = clock.now();
  EXPECT_FALSE(wait_unless_stopping(90s));
  EXPECT_EQ(clock.now() - before, 90s);
  EXPECT_FALSE(stop_requested());
}

TEST(StopRequest, StaysRaisedForEveryLaterWait) {
  ScopedStopRequest clean;
  test::FakeClock clock;
  request_stop();
  EXPECT_TRUE(stop_requested());
  // The first wait would have taken an auto-reset event's signal; the next must still end.
  EXPECT_TRUE(wait_unless_stopping(1h));
  EXPECT_TRUE(wait_unless_stopping(1h));
  EXPECT_TRUE(clock.waits.empty()) << "a wait after the request does not wait at all";
}

TEST(StopRequest, EndsAWaitInProgress) {
  ScopedStopRequest clean;
  test::FakeClock clock;
  clock.on_wait = [](std::size_t n) {
    if (n == 1) request_stop();
  };
  EXPECT_TRUE(wait_unless_stopping(24h));
}

TEST(StopRequest, WakesARealWaitFromAnotherThread) {
  ScopedStopRequest clean;
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([] {
    std::this_thread::sleep_for(50ms);
    request_stop();
  });
  const bool stopping = wait_unless_stopping(1h);
  stopper.join();
  EXPECT_TRUE(stopping);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(StopRequest, ScopeClearsTheRequestWhenTheTestEnds) {
  {
    ScopedStopRequest clean;
    request_stop();
  }
  EXPECT_FALSE(stop_requested());
}

class StopGate : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("info");
  }
};

// The gate lets everything pass until the stop; after it, nothing, and the log names
// the first step left out, once.
TEST_F(StopGate, NamesTheFirstStepLeftOutOnce) {
  EXPECT_FALSE(stop_skips("опрос ККТ"));
  EXPECT_TRUE(log_lines().empty());
  request_stop();
  EXPECT_TRUE(stop_skips("опрос ККТ"));
  EXPECT_TRUE(stop_skips("запуск обновления"));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] Остановка службы, прервано: опрос ККТ"});
}

// The launcher is the one place that starts programs: after a stop it starts none.
TEST_F(StopGate, NoLaunchOnceStopping) {
  test::write_probe_script(path("updater/run.bat"), "launched.txt");
  request_stop();
  subprocess_run("updater", "run.bat");
  EXPECT_EQ(test::wait_for_marker(path("updater/launched.txt")), "");
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[INFO] Остановка службы, прервано: запуск '" +
                                                  path("updater/run.bat") + "'"});
}

}  // namespace
}  // namespace zerlin
