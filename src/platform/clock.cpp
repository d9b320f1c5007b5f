/*
 * Keeps one process-wide pointer to the clock in use; while it is null, callers get the real
 * system clock. A test replaces it for a scope, or a build with ZERLIN_TEST_CLOCK installs a
 * scaled clock from the environment. That clock shortens sleeps and waits and, if it has a
 * calendar, moves it to match the unscaled time.
 */
#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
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

constexpr std::int64_t kHourMs = 3'600'000;

// The test clock of install_test_clock_from_environment: real waits `hour_ms` per
// hour long. With a calendar, "now" starts at `start` and runs at the real pace
// between waits; a wait that runs out moves it by the wait's whole length, one
// that a stop ends by its scaled real length.
class ScaledClock final : public Clock {
 public:
  ScaledClock(std::int64_t hour_ms, std::optional<std::chrono::system_clock::time_point> start)
      : hour_ms_(hour_ms), calendar_(start.has_value()), base_(start.value_or(std::chrono::system_clock::now())),
        base_real_(std::chrono::steady_clock::now()) {}

  std::chrono::system_clock::time_point now() override {
    if (!calendar_) return std::chrono::system_clock::now();
    std::lock_guard lock(mu_);
    return now_locked();
  }
  void sleep_for(std::chrono::milliseconds d) override {
    // Read before the sleep: the calendar is to end at this moment plus d, so the real time slept
    // is not added on top.
    const auto from = now();
    std::this_thread::sleep_for(real(d));
    moved(from, d);
  }
  WaitResult wait(StopEvent& event, std::chrono::milliseconds d) override {
    const auto from = now();
    const auto began = std::chrono::steady_clock::now();
    const WaitResult r = event.wait_for(real(d));
    if (r == WaitResult::timed_out) {
      moved(from, d);
    } else {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      // The inverse of real(): with hour_ms_ 100, a stop after 50 real ms counts as 50 * 3,600,000
      // / 100 = 1,800,000 ms, half an hour.
      moved(from, std::chrono::milliseconds(spent.count() * kHourMs / hour_ms_));
    }
    return r;
  }

 private:
  std::chrono::milliseconds real(std::chrono::milliseconds d) const {
    if (d.count() <= 0) return std::chrono::milliseconds(0);
    // Whole hours and the rest are scaled apart, which keeps the products small. With hour_ms_
    // 100, 5,400,000 ms give 1 * 100 + 1,800,000 * 100 / 3,600,000 = 150 ms; anything under 36,000
    // ms rounds down to 0.
    return std::chrono::milliseconds(d.count() / kHourMs * hour_ms_ + d.count() % kHourMs * hour_ms_ / kHourMs);
  }
  std::chrono::system_clock::time_point now_locked() const {
    return base_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::steady_clock::now() -
                                                                                   base_real_);
  }
  void moved(std::chrono::system_clock::time_point from, std::chrono::milliseconds by) {
    if (!calendar_) return;
    std::lock_guard lock(mu_);
    // Another thread's wait may have moved it further meanwhile: never back.
    const auto to = from + by;
    // Two threads that both wait an hour from 10:00 aim at 11:00; the second finds the calendar
    // there already, so it moves one hour, not two.
    if (to > now_locked()) {
      base_ = to;
      base_real_ = std::chrono::steady_clock::now();
    }
  }

  const std::int64_t hour_ms_;
  const bool calendar_;
  std::mutex mu_;
  // The calendar's reading at the steady-clock moment base_real_; the two change together under
  // mu_, or real time would be counted twice.
  std::chrono::system_clock::time_point base_;
  std::chrono::steady_clock::time_point base_real_;
};

}  // namespace

void install_test_clock_from_environment() {
#ifdef ZERLIN_TEST_CLOCK
  const char* hour = std::getenv("ZERLIN_TEST_HOUR_MS");
  const char* start = std::getenv("ZERLIN_TEST_CLOCK");
  if (!hour && !start) return;
  std::int64_t hour_ms = kHourMs;
  if (hour) {
    char* end = nullptr;
    const long long v = std::strtoll(hour, &end, 10);
    // Only a whole decimal number from 1 to 3,600,000 is taken, so wait() never divides by zero;
    // otherwise the hour keeps its real length.
    if (end != hour && *end == '\0' && v > 0 && v <= kHourMs) hour_ms = v;
  }
  std::optional<std::chrono::system_clock::time_point> from;
  if (start) {
    std::tm tm{};
    char tail = 0;
    // The extra %c catches text after the seconds: it would make the count 7, and the start is
    // then ignored.
    if (std::sscanf(start, "%d-%d-%d %d:%d:%d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &tail) == 6) {
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      if (auto t = from_local(tm)) from = std::chrono::system_clock::from_time_t(*t);
    }
  }
  // Static, as g_clock keeps its address after this function returns.
  static ScaledClock scaled(hour_ms, from);
  g_clock.store(&scaled);
#endif
}

Clock& system_clock() {
  static SystemClock c;
  return c;
}

Clock& clock() {
  Clock* c = g_clock.load();
  return c ? *c : system_clock();
}

// Nested scopes must end in reverse order, as each destructor puts back the clock its constructor
// found.
ScopedClockForTesting::ScopedClockForTesting(Clock& c) : previous_(g_clock.exchange(&c)) {}
ScopedClockForTesting::~ScopedClockForTesting() { g_clock.store(previous_); }

std::optional<std::time_t> from_local(std::tm tm) {
  // Negative, so that mktime itself works out whether summer time applies.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace zerlin::platform
