#pragma once
// The one clock of the tests: time moves only when the logic sleeps or waits, or
// when the test says so. Waits return at once: signalled when a stop is pending.
// It is the logic's clock from construction to destruction.
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/stop_event.h"
#include "platform/testing.h"

namespace zerlin::test {

class FakeClock : public platform::Clock {
 public:
  FakeClock();  // 2024-05-01 10:00:00 local time
  // Local wall-clock time, e.g. FakeClock(2024, 5, 1, 10, 0, 0).
  FakeClock(int y, int mo, int d, int h, int mi, int s, int ms = 0);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  std::chrono::system_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds d) override;
  platform::WaitResult wait(platform::StopEvent& event, std::chrono::milliseconds d) override;

  void advance(std::chrono::milliseconds d);
  void set(std::chrono::system_clock::time_point t);
  void set_local(int y, int mo, int d, int h, int mi, int s, int ms = 0);

  std::vector<std::chrono::milliseconds> sleeps;  // every sleep_for, in order
  std::vector<std::chrono::milliseconds> waits;   // every wait, in order
  // Called at the start of the n-th wait (n from 1), before the stop is looked at.
  std::function<void(std::size_t n)> on_wait;
  // Called at the start of the n-th sleep (n from 1).
  std::function<void(std::size_t n)> on_sleep;
  // When set, sleeps and waits are recorded but do not move the time.
  bool still = false;

 private:
  std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  // Last: the logic's clock from the end of construction until destruction begins.
  platform::ScopedClockForTesting installed_{*this};
};

// A local time point.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int ms = 0);

}  // namespace zerlin::test
