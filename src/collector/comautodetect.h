#pragma once
#include <optional>
#include <string>

namespace zerlin::collector {

// The local time as "%Y-%m-%d %H:%M:%S" (from the injectable clock); nullopt, with
// an error line on the collector log, when the clock cannot be read.
std::optional<std::string> current_time();

}  // namespace zerlin::collector
