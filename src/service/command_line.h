#pragma once
#include <string>
#include <vector>

namespace zerlin::service {

// The program's entry: sets up the log channels, then runs the service (no
// arguments) or administers it. Returns the exit code.
int run_program(const std::vector<std::string>& args);

}  // namespace zerlin::service
