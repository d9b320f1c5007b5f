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

// Local-time conversions (localtime_r / localtime_s, mktime); nullopt for a time
// the system cannot convert.
[[nodiscard]] std::optional<std::tm> to_local(std::time_t t);
[[nodiscard]] std::optional<std::time_t> from_local(std::tm tm);

}  // namespace zerlin::platform
