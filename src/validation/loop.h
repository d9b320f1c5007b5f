#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/run_state.h"
#include "settings/document.h"

namespace zerlin::validation {

// The validation loop: runs until the stop event fires or the running flag is
// found cleared. A failure while it starts goes to the caller; an unexpected
// failure in its cycles ends the process with exit code 1.
void fn_check_process(const std::string& config_name, const std::string& folder_name, const std::string& exe_name,
                      ServiceState& service_instance);

// Seconds from now to the next `target_time` ("H:M"): today's when it is still
// ahead, else tomorrow's (1 to 86,400 seconds; exactly at it, the next day's).
// nullopt, with an error line, when `target_time` is not such a time.
std::optional<std::int64_t> get_seconds_until_next_time(const settings::Document& target_time);

}  // namespace zerlin::validation
