/*
 * Stands in for real time with a stored time point guarded by a mutex. Sleeping and waiting both
 * record the request, run the test's hook without the lock, then take the lock again to move the
 * time, so a hook may itself call now or advance.
 */
#include "support/fake_clock.h"

namespace zerlin::test {

// std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  auto t = platform::from_local(tm).value();
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(ms);
}

FakeClock::FakeClock() : FakeClock(2024, 5, 1, 10, 0, 0) {}

FakeClock::FakeClock(int y, int mo, int d, int h, int mi, int s, int ms) : now_(local_time(y, mo, d, h, mi, s, ms)) {}

FakeClock::~FakeClock() = default;

std::chrono::system_clock::time_point FakeClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::sleep_for(std::chrono::milliseconds d) {
  std::size_t n;
  {
    std::lock_guard lock(mu_);
    sleeps.push_back(d);
    n = sleeps.size();
  }
  if (on_sleep) on_sleep(n);  // outside the lock, as on_wait
  std::lock_guard lock(mu_);
  if (!still) now_ += d;
}

platform::WaitResult FakeClock::wait(platform::StopEvent& event, std::chrono::milliseconds d) {
  std::size_t n;
  {
    std::lock_guard lock(mu_);
    waits.push_back(d);
    n = waits.size();
  }
  if (on_wait) on_wait(n);  // outside the lock: it may stop the service, which logs
  std::lock_guard lock(mu_);
  // Looked at after the hook, so a stop raised in on_wait ends this same wait, and the time then
  // does not move.
  if (event.try_consume()) return platform::WaitResult::signalled;
  if (!still) now_ += d;
  return platform::WaitResult::timed_out;
}

void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

void FakeClock::set(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void FakeClock::set_local(int y, int mo, int d, int h, int mi, int s, int ms) {
  set(local_time(y, mo, d, h, mi, s, ms));
}

}  // namespace zerlin::test
