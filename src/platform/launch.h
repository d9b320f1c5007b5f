#pragma once
// Starting another program without waiting for it.
#include <string>
#include <string_view>

#include "platform/path.h"
#include "platform/result.h"

namespace zerlin::platform {

struct LaunchOptions {
  std::string program;            // full path of a program or a batch script
  std::string working_directory;  // full path
};

// Starts the program with no arguments and returns at once. A ".bat"/".cmd" file
// is run by the command interpreter (Windows: cmd.exe; POSIX: /bin/sh). A failure
// says why the program could not be started (missing, a folder, no rights, a
// script path the interpreter would misread).
Status launch_detached(const LaunchOptions& options);

// The rules of a script's start, plain logic so that the Windows ones are tested
// on any system.

// True for a file the command interpreter runs: ".bat" or ".cmd", in any case.
bool is_batch_script(std::string_view path);

// Whether the command interpreter of `style` can be handed the script `path`
// unchanged. Windows: cmd.exe reads its command line itself; inside quotes
// &|<>^ and blanks are literal, but a '"' would end the quotes, '%' is expanded
// everywhere, and a line break ends the command: a path holding one of those is
// refused (Errc::invalid_argument). POSIX: the path is the shell's one argument
// and is never parsed: nothing is refused.
Status check_batch_script_path(std::string_view path, PathStyle style = native_path_style());

// The line cmd.exe runs the batch script `path` with: cmd.exe /d /c ""<path>"".
// /d skips the AutoRun commands of the registry; /c strips the outer quotes and
// runs the rest, whose inner quotes keep the path one word. Only for a path that
// check_batch_script_path(path, PathStyle::windows) accepts.
std::string cmd_command_line(std::string_view path);

}  // namespace zerlin::platform
