#pragma once
// Starting another program without waiting for it.
#include <string>

namespace zerlin::platform {

struct LaunchOptions {
  std::string program;            // full path of a program or a batch script
  std::string working_directory;  // full path
};

// Starts the program with no arguments and returns at once. A ".bat"/".cmd" file
// is run by the command interpreter. Returns an empty string on success, else the
// reason.
std::string launch_detached(const LaunchOptions& options);

}  // namespace zerlin::platform
