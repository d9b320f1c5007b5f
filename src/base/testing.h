#pragma once
// What a test may replace in the base room.
#include <string>

namespace zerlin {

// Runs the logic against another program folder (a temporary one).
void set_program_folder_for_testing(std::string folder);

// Clears the process's stop request for the life of a test, and again when the
// test ends however it ends, so that one test's stop never reaches the next.
class ScopedStopRequest {
 public:
  ScopedStopRequest();
  ~ScopedStopRequest();
  ScopedStopRequest(const ScopedStopRequest&) = delete;
  ScopedStopRequest& operator=(const ScopedStopRequest&) = delete;
};

}  // namespace zerlin
