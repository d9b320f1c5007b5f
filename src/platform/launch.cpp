/*
 * Recognises batch scripts by extension and builds the cmd.exe line that runs one; the path goes
 * in verbatim, so it must pass the check first.
 */
#include "platform/launch.h"

namespace zerlin::platform {

bool is_batch_script(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(path.substr(dot));
  // ASCII only, whatever the locale: "RUN.Bat" gives ".bat".
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".bat" || ext == ".cmd";
}

Status check_batch_script_path(std::string_view path, PathStyle style) {
  // Quoting does not stop these: %NAME% expands even inside quotes, and a quote ends them.
  if (style == PathStyle::windows && path.find_first_of("\"%\r\n") != std::string_view::npos)
    return Status(Errc::invalid_argument,
                  "the script path holds a character that the command interpreter would interpret");
  return {};
}

std::string cmd_command_line(std::string_view path) {
  // cmd strips the outer quote pair after /c; the inner pair keeps a path with spaces whole.
  std::string line = "cmd.exe /d /c \"\"";
  line += path;
  line += "\"\"";
  return line;
}

}  // namespace zerlin::platform
