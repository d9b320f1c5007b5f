#pragma once
// What the service manager does when a service fails: its failure actions
// (Windows: ChangeServiceConfig2W). POSIX has no service manager: a service unit's
// own restart settings do this there.
#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform {

struct FailureActions {
  // The failure count starts again after this long without a failure.
  std::chrono::seconds reset_period{0};
  // One restart per failure, after its delay; the system repeats the last one for
  // every later failure within the reset period.
  std::vector<std::chrono::milliseconds> restart_delays;
};

// Sets the failure actions of the installed service `name`. Errc::not_found when
// it is not installed, Errc::access_denied without administrator rights;
// Errc::unsupported on POSIX.
Status set_failure_actions(const std::string& name, const FailureActions& actions);

// Whether a stop that reports an error code (not only a crash) counts as a failure
// and runs the failure actions. Errc::unsupported where the service manager does
// not know the setting (before Windows Vista; Wine), and on POSIX.
Status set_failure_actions_on_error_stop(const std::string& name, bool on);

}  // namespace zerlin::platform
