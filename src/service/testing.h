#pragma once
// What a test may replace in the service: the work that the run-mode controller
// hands to the collector and to the validation loop. Each override is process-wide
// and lasts as long as its object: the destructor puts back what was installed
// before. Without one the controller runs the real work.
#include <functional>
#include <string>

#include "base/run_state.h"
#include "platform/testing.h"

namespace zerlin::service {

using CollectStep = std::function<void()>;
using ValidateStep = std::function<void(const std::string& config_name, const std::string& folder_name,
                                        const std::string& exe_name, ServiceState& service)>;

// The collection of the collecting run modes (instead of the collector and the FN
// watch's warnings).
class ScopedCollectForTesting : platform::ScopedOverride<CollectStep> {
 public:
  explicit ScopedCollectForTesting(CollectStep collect);
};

// The validation loop (instead of fn_check_process).
class ScopedValidateForTesting : platform::ScopedOverride<ValidateStep> {
 public:
  explicit ScopedValidateForTesting(ValidateStep validate);
};

}  // namespace zerlin::service
