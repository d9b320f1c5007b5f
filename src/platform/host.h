#pragma once
// Facts about this process and machine.
#include <string>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform {

// Full path of the running executable, UTF-8.
Result<std::string> executable_path();

// Absolute folder of the running executable, UTF-8; the failure when the
// executable's path cannot be read (the caller decides what to use instead).
Result<std::string> executable_folder();

// The machine's host name.
Result<std::string> host_name();

// The folder that holds the users' profile folders (Windows: C:\Users; Linux:
// /home) and where under a profile a user's application data lives.
struct ProfilesLayout {
  std::string root;
  std::string appdata_subpath;  // backslashes, as the other relative paths are written
};
ProfilesLayout profiles_layout();

// The program's arguments as UTF-8 (Windows: from the wide command line).
std::vector<std::string> command_line_args(int argc, char** argv);

// Opens the null device on each standard descriptor (0, 1, 2) that is closed, so
// that no file opened later takes its number: the log would get the console echo,
// a launched program the service's descriptors. POSIX; nothing to do on Windows.
void open_missing_standard_streams();

// True when standard output is usable (a console run, not a service run).
[[nodiscard]] bool has_stdout();

// Writes a UTF-8 line to standard output when there is one. A failure is dropped:
// the only writer is the log's console echo, which a failure must not disturb.
void write_stdout(const std::string& text);

// Ends the process at once with `code`, without clean-up (the critical paths).
// Tests install a hook instead (platform/testing.h).
[[noreturn]] void exit_process(int code);

}  // namespace zerlin::platform
