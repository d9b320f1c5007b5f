#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zerlin::service {

// The program's entry: sets up the log channels, then runs the service (no
// arguments) or administers it. Returns the exit code.
int run_program(const std::vector<std::string>& args);

// The name in `names` that `typed` most likely meant (a slip of one or two letters),
// or none when no name is that close.
std::optional<std::string> nearest_command(std::string_view typed, const std::vector<std::string>& names);

}  // namespace zerlin::service
