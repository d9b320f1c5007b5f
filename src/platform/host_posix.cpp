#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/host.h"

namespace zerlin::platform {

std::string executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string executable_folder() {
  std::string exe = executable_path();
  if (exe.empty()) return std::filesystem::current_path().string();
  return std::filesystem::path(exe).parent_path().string();
}

std::optional<std::string> host_name(std::string* error) {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  return std::string(buf);
}

std::vector<std::string> command_line_args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool has_stdout() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

bool write_stdout(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zerlin::platform
