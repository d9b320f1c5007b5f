#pragma once
// Facts about this process and machine.
#include <optional>
#include <string>
#include <vector>

namespace zerlin::platform {

// Absolute folder of the running executable, UTF-8.
std::string executable_folder();

// The machine's host name; nullopt with `error` filled when it cannot be read.
std::optional<std::string> host_name(std::string* error = nullptr);

// The program's arguments as UTF-8 (Windows: from the wide command line).
std::vector<std::string> command_line_args(int argc, char** argv);

// True when standard output is usable (a console run, not a service run).
bool has_stdout();

// Writes a UTF-8 line to standard output; false when it could not.
bool write_stdout(const std::string& text);

}  // namespace zerlin::platform

namespace zerlin::platform {

// Ends the process at once with `code`, without clean-up (the critical paths).
// Tests install a hook instead (platform/testing.h).
[[noreturn]] void exit_process(int code);

}  // namespace zerlin::platform

namespace zerlin::platform {
// Full path of the running executable, UTF-8.
std::string executable_path();
}  // namespace zerlin::platform
