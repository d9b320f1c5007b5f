#pragma once
// What the running service shares with the logic below it: the stop event and the
// running flag. Knows nothing of the service manager.
#include <atomic>

#include "platform/stop_event.h"

namespace zerlin {

struct ServiceState {
  platform::StopEvent hWaitStop;  // auto-reset
  std::atomic<bool> is_running{false};
};

}  // namespace zerlin
