#include "base/stop.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "base/testing.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/stop_event.h"

namespace zerlin {
namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_skip_logged{false};

platform::StopEvent& wake_event() {
  static platform::StopEvent event;
  return event;
}

// What one platform wait holds below its infinite value; longer waits are made of several.
constexpr std::chrono::milliseconds kMaxStep{0xFFFFFFFE};

}  // namespace

void request_stop() {
  g_requested.store(true);
  wake_event().signal();
}

bool stop_requested() { return g_requested.load(); }

bool wait_unless_stopping(std::chrono::milliseconds d) {
  if (stop_requested()) return true;
  do {
    const auto step = std::min(d, kMaxStep);
    const auto woke = platform::clock().wait(wake_event(), std::max(step, std::chrono::milliseconds(0)));
    if (stop_requested()) {
      // Pass the wake-up on: another wait may be in progress on another thread.
      if (woke == platform::WaitResult::signalled) wake_event().signal();
      return true;
    }
    d -= step;
  } while (d > std::chrono::milliseconds(0));
  return stop_requested();
}

bool stop_skips(std::string_view what) {
  if (!stop_requested()) return false;
  if (!g_skip_logged.exchange(true))
    logging::logger_service().info("Остановка службы, прервано: " + std::string(what));
  return true;
}

namespace {
void clear_stop_request() {
  g_requested.store(false);
  g_skip_logged.store(false);
  (void)wake_event().try_consume();
}
}  // namespace

ScopedStopRequest::ScopedStopRequest() { clear_stop_request(); }
ScopedStopRequest::~ScopedStopRequest() { clear_stop_request(); }

}  // namespace zerlin
