#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/host.h"

namespace zerlin::platform {

Result<std::string> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return status_from_error_code(ec, "cannot read '/proc/self/exe'");
  return exe.string();
}

Result<std::string> executable_folder() {
  auto exe = executable_path();
  if (!exe.ok()) return exe.status();
  return std::filesystem::path(*exe).parent_path().string();
}

// The Linux build's stand-in: home folders, with the application data where the
// desktop keeps it.
ProfilesLayout profiles_layout() { return {"/home", ".config"}; }

Result<std::string> host_name() {
  // 255 bytes hold any host name (POSIX allows 255 at most); the last byte stays NUL
  // even when the system cuts a longer name without terminating it.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return status_from_errno(errno);
  return std::string(buf);
}

std::vector<std::string> command_line_args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) ::close(null);
  }
}

bool has_stdout() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

void write_stdout(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace zerlin::platform
