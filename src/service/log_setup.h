#pragma once
#include <string>

#include "logging/logger.h"

namespace zerlin::service {

// Sets up the channel `file_name` ("service" or "zerlin") from service.json
// (created with the defaults when missing or malformed) and returns it.
logging::Logger& logger(const std::string& file_name, bool with_console = false);

// Both channels, in their order: the service log first.
void setup_log_channels(bool with_console);

}  // namespace zerlin::service
