#include "platform/clock.h"

#include <atomic>
#include <thread>

#include "platform/stop_event.h"
#include "platform/testing.h"

namespace zerlin::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  WaitResult wait(StopEvent& event, std::chrono::milliseconds d) override { return event.wait_for(d); }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& system_clock() {
  static SystemClock c;
  return c;
}

Clock& clock() {
  Clock* c = g_clock.load();
  return c ? *c : system_clock();
}

ScopedClockForTesting::ScopedClockForTesting(Clock& c) : previous_(g_clock.exchange(&c)) {}
ScopedClockForTesting::~ScopedClockForTesting() { g_clock.store(previous_); }

std::optional<std::time_t> from_local(std::tm tm) {
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace zerlin::platform
