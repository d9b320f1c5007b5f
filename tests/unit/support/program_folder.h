#pragma once
// A temporary program folder per test: the logic's program_folder() points at it and
// both log channels write into its logs folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/testing.h"

namespace zerlin::test {

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Full path (UTF-8) of `rel` ('/'-separated) inside the program folder, with the
  // system's separators, as the program itself writes it.
  std::string path(const std::string& rel) const;
  std::string read_file(const std::string& rel) const;
  void write_file(const std::string& rel, const std::string& bytes) const;
  bool exists(const std::string& rel) const;
  // The lines of a log file without their date, time and level prefix:
  // "[INFO] message". Continuation lines are kept as they are.
  std::vector<std::string> log_lines(const std::string& channel = "service") const;
  // The same, with the channel's rotated files first (a fake clock that passed
  // midnight rotated the file).
  std::vector<std::string> log_lines_with_rotated(const std::string& channel = "service") const;
  static std::vector<std::string> lines_of(const std::string& log_text);
  // The next case of a table, on the state SetUp gives: this case's state ends (the
  // fixture's TearDown, which restores every override it installed) and the next
  // one's begins (its SetUp), so no case sees the files, logs or seams of another.
  void next_case() {
    TearDown();
    SetUp();
  }
  // Sets up both log channels at `level` (as if service.json said so), console off.
  void setup_logs(const std::string& level = "debug");

  std::string folder_;
  std::optional<ScopedProgramFolderForTesting> folder_scope_;
  // No stop request from an earlier test, and none left for the next.
  std::optional<ScopedStopRequest> stop_scope_;
};

// Reads a whole file as bytes.
std::string slurp(const std::filesystem::path& p);

}  // namespace zerlin::test
