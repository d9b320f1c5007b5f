#include "base/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/testing.h"
#include "support/fake_clock.h"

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

}  // namespace
}  // namespace zerlin
