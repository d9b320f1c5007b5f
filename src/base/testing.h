#pragma once
// What a test may replace in the base room. Each override lasts as long as its
// object and puts back what was there before.
#include <optional>
#include <string>

namespace zerlin {

// Runs the logic against another program folder (a temporary one).
class ScopedProgramFolderForTesting {
 public:
  // `fallback`: why the executable's folder could not be read, as when `folder` is
  // the working folder standing in for it.
  explicit ScopedProgramFolderForTesting(std::string folder, std::optional<std::string> fallback = std::nullopt);
  ~ScopedProgramFolderForTesting();
  ScopedProgramFolderForTesting(const ScopedProgramFolderForTesting&) = delete;
  ScopedProgramFolderForTesting& operator=(const ScopedProgramFolderForTesting&) = delete;

 private:
  std::string previous_path_;
  std::optional<std::string> previous_fallback_;
};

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
