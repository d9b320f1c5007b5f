#pragma once
// What a test may replace in the platform layer. Each override is process-wide and
// lasts as long as its object: the destructor puts back what was installed before,
// so a test that throws leaves nothing behind. Without one the logic meets the real
// facility.
#include <functional>
#include <string>
#include <utility>

#include "platform/result.h"

namespace zerlin::platform {

// Puts `value` in `slot` for the life of the object, and what was there before back
// after it: the shape of every override that swaps one process-wide value.
template <class T>
class ScopedOverride {
 public:
  ScopedOverride(T& slot, T value) : slot_(slot), previous_(std::exchange(slot, std::move(value))) {}
  ~ScopedOverride() { slot_ = std::move(previous_); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T& slot_;
  T previous_;
};

class Clock;

// The clock, sleeps and timed waits of the logic. `c` must outlive the object.
class ScopedClockForTesting {
 public:
  explicit ScopedClockForTesting(Clock& c);
  ~ScopedClockForTesting();
  ScopedClockForTesting(const ScopedClockForTesting&) = delete;
  ScopedClockForTesting& operator=(const ScopedClockForTesting&) = delete;

 private:
  Clock* previous_;
};

// Called by exit_process instead of ending the process; the hook must not return
// (it throws).
using ExitHook = void (*)(int code);
class ScopedExitHookForTesting {
 public:
  explicit ScopedExitHookForTesting(ExitHook hook);
  ~ScopedExitHookForTesting();
  ScopedExitHookForTesting(const ScopedExitHookForTesting&) = delete;
  ScopedExitHookForTesting& operator=(const ScopedExitHookForTesting&) = delete;

 private:
  ExitHook previous_;
};

// Linux: the folder read in place of /sys when listing serial ports. No effect on
// Windows.
class ScopedSerialPortsRootForTesting {
 public:
  explicit ScopedSerialPortsRootForTesting(std::string root);
  ~ScopedSerialPortsRootForTesting();
  ScopedSerialPortsRootForTesting(const ScopedSerialPortsRootForTesting&) = delete;
  ScopedSerialPortsRootForTesting& operator=(const ScopedSerialPortsRootForTesting&) = delete;

 private:
  std::string previous_;
};

// The steps of the file operations of platform/fs.h: opening and reading a file
// (read_file, open_for_reading), the temporary's creation, writing, flushing and
// renaming (replace_file_atomically), and deleting (remove_tree).
enum class FileStep { open, read, create, write, flush, rename, remove };
// Asked before each step with the path that step works on (the temporary for create,
// write and flush; the target for rename). A failure it returns is that step's
// failure, with the step's own context before it, and the operation ends as after
// the system's failure: a replace leaves the target as it was and no temporary.
using FileFaultHook = std::function<Status(FileStep step, const std::string& path)>;
class ScopedFileFaultsForTesting {
 public:
  explicit ScopedFileFaultsForTesting(FileFaultHook hook);
  ~ScopedFileFaultsForTesting();
  ScopedFileFaultsForTesting(const ScopedFileFaultsForTesting&) = delete;
  ScopedFileFaultsForTesting& operator=(const ScopedFileFaultsForTesting&) = delete;

 private:
  FileFaultHook previous_;
};

}  // namespace zerlin::platform
