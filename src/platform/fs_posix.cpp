#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/fs.h"

namespace zerlin::platform {

PathStyle native_path_style() { return PathStyle::posix; }

Status replace_file_atomically(const std::string& target, std::string_view bytes) {
  std::random_device rd;
  std::string tmp = target + ".tmp-" + std::to_string(rd());
  // O_EXCL: a name that already exists is someone else's file, never written into;
  // O_CLOEXEC: a program launched meanwhile does not inherit the descriptor;
  // 0644 (less the umask): the rights a new settings file gets anyway.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return status_from_errno(errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return status_from_errno(err);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename does: a crash leaves the old or the new file.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return status_from_errno(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return status_from_errno(err);
  }
  return {};
}

}  // namespace zerlin::platform
