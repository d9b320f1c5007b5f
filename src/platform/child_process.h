#pragma once
// A child process of this program on a private two-way byte channel (a socket pair
// on POSIX, a local named pipe on Windows), never its standard streams: those are
// the null device, since what runs in the child may print. The child dies with this
// process (a job object that kills on close; PR_SET_PDEATHSIG on Linux), so no child
// outlives the service, whatever ends it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform {

// How a child ended.
struct ChildEnd {
  enum class How {
    exit_code,  // it returned or called exit (Windows: also abort, exit code 3)
    signal,     // POSIX: a signal ended it
    exception,  // Windows: an exception code such as 0xC0000005 ended it
  };
  How how = How::exit_code;
  std::uint32_t code = 0;  // the exit code, signal number or exception code

  // "SIGSEGV", "0xC0000005", "0".
  std::string code_text() const;
};

// The name of a POSIX signal ("SIGSEGV"), or "signal N" for one without a name here.
std::string signal_name(int signal);

class ChildProcess {
 public:
  // What a wait for bytes gave.
  enum class Read { data, closed, timed_out, stopped, failed };

  // Starts `program` with `args` and then the channel's end as the last argument
  // (decimal: a descriptor or handle value the child hands to ChildChannel).
  static Result<std::unique_ptr<ChildProcess>> start(const std::string& program, const std::vector<std::string>& args);

  ~ChildProcess();  // kills the child (if still running) and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes all of `bytes`. Fails when the child no longer reads (it has ended).
  Status write_all(std::string_view bytes);

  // Reads what is there, up to `size` bytes, waiting until `deadline` at most and
  // ending early when `stop()` turns true (asked every few tens of milliseconds).
  Read read_some(char* buffer, std::size_t size, std::size_t& got, std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& stop);

  // Closes this side of the channel: the child reads its end.
  void close_channel();

  // Ends the child at once (TerminateProcess, SIGKILL); it may already have ended.
  void kill();

  // Waits up to `d` for the child to end; how it ended, or nullopt while it runs.
  std::optional<ChildEnd> wait_for(std::chrono::milliseconds d);

  // The child's process id.
  std::uint32_t id() const;

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The child's end of the channel, from the last argument it was started with.
class ChildChannel {
 public:
  // Nullopt for an argument that names no channel. On Linux this is also where the
  // child arranges to die with its parent, and to take its process group (whatever
  // the code it runs started) with it, so the child calls it first.
  static std::optional<ChildChannel> from_argument(const std::string& argument);

  // Reads exactly `size` bytes; false at the end of the channel or on a failure.
  bool read_exact(char* buffer, std::size_t size);
  // Writes all of `bytes`; false on a failure.
  bool write_all(std::string_view bytes);

 private:
  explicit ChildChannel(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// The path that starts this same program again as a child: on Linux
// /proc/self/exe, which still names this program's own file after it was deleted or
// replaced on disk (an upgrade under a running service); elsewhere its path.
Result<std::string> own_program_for_child();

// An ignored SIGCHLD, inherited from whoever started this program, makes the kernel
// reap children itself, and how a child ended could no longer be read. Called at the
// start of every command (POSIX; nothing to do on Windows).
void take_default_child_signal();

// This process's id.
std::uint32_t current_process_id();

// For a process that runs foreign code: a crash ends it with the system's own
// report of the crash (a signal or an exception code) and no dialog or handler in
// between, so that its parent can tell what happened. Called again after loading a
// library, whose start-up may have put its own handler in place.
void take_default_crash_handling();

// Ends this process at once with `code`: no exit handlers, no library unloading
// (foreign code's clean-up may hang).
[[noreturn]] void quick_exit_process(int code);

}  // namespace zerlin::platform
