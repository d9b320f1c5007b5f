#pragma once
// The process's stop request, as every wait and every new step below the service
// sees it. The service's stop handler raises it; once raised it stays raised, so a
// wait that starts after the request ends at once (the stop event alone is
// auto-reset: the first wait to see it would take it from the others).
#include <chrono>
#include <string_view>

namespace zerlin {

// Raises the stop request and wakes the wait in progress. Safe from any thread.
void request_stop();

// Whether a stop was requested.
[[nodiscard]] bool stop_requested();

// Waits `d` through the clock seam, ending early on a stop request; true when the
// service is stopping (before, during or at the end of the wait). Every pause of
// the logic goes through here, never through a plain sleep.
[[nodiscard]] bool wait_unless_stopping(std::chrono::milliseconds d);

// The gate before a step that must not begin once the service is stopping (a
// device query, a write, a launch, the rest of a scan): true when a stop was
// requested, and the step is then left out. The first step of the process left out
// is named in the service log, once: "Остановка службы, прервано: {what}".
[[nodiscard]] bool stop_skips(std::string_view what);

}  // namespace zerlin
