#pragma once
#include <string>

#include "service/service_state.h"

namespace zerlin::validation {

// The validation loop: runs until the stop event fires or the running flag is
// found cleared. An unexpected failure ends the process with exit code 1.
void fn_check_process(const std::string& config_name, const std::string& folder_name, const std::string& exe_name,
                      ServiceState& service_instance);

}  // namespace zerlin::validation
