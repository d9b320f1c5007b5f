#pragma once
// A clock for tests: time moves only when the logic sleeps or waits, or when the
// test says so. Waits return at once: signalled when a stop is pending.
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/stop_event.h"

namespace zerlin::test {

class FakeClock : public platform::Clock {
 public:
  // Local wall-clock time, e.g. FakeClock(2024, 5, 1, 10, 0, 0).
  FakeClock(int y, int mo, int d, int h, int mi, int s, int ms = 0);
  ~FakeClock() override;

  std::chrono::system_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds d) override;
  platform::WaitResult wait(platform::StopEvent& event, std::chrono::milliseconds d) override;

  void advance(std::chrono::milliseconds d);
  void set_local(int y, int mo, int d, int h, int mi, int s, int ms = 0);

  std::vector<std::chrono::milliseconds> sleeps;  // every sleep_for, in order
  std::vector<std::chrono::milliseconds> waits;   // every wait, in order

 private:
  std::mutex mu_;
  std::chrono::system_clock::time_point now_;
};

// A local time point.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int ms = 0);

}  // namespace zerlin::test
