#pragma once
// The logic's clock, sleeps and timed waits, injectable so that tests run hours
// of waiting in milliseconds.
#include <chrono>
#include <ctime>
#include <optional>

namespace zerlin::platform {

class StopEvent;

enum class WaitResult { signalled, timed_out, failed };

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  // A plain sleep that a stop request does not shorten.
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  // Waits on the stop event for at most `d`.
  [[nodiscard]] virtual WaitResult wait(StopEvent& event, std::chrono::milliseconds d) = 0;
};

// The real clock.
Clock& system_clock();

// The clock the logic uses: the real one unless a test installed another
// (platform/testing.h).
Clock& clock();

// Test-only, in builds made with ZERLIN_TEST_CLOCK (never the Windows package):
// ZERLIN_TEST_HOUR_MS=N makes every wait and sleep of the logic last N ms per hour
// of its length; ZERLIN_TEST_CLOCK="YYYY-MM-DD HH:MM:SS" (local time) starts the
// calendar there, and each wait that runs out then moves it by its whole length,
// so an end-to-end test passes days of the loop in seconds. Without either
// variable, or in other builds, this does nothing. Called once at the start of a
// run, before any other use of the clock.
void install_test_clock_from_environment();

// Local-time conversions (localtime_r / localtime_s, mktime); nullopt for a time
// the system cannot convert.
[[nodiscard]] std::optional<std::tm> to_local(std::time_t t);
[[nodiscard]] std::optional<std::time_t> from_local(std::tm tm);

}  // namespace zerlin::platform
