/*
 * Opens, reads and closes a SharedFile through POSIX descriptors. handle_ is set only once open
 * has accepted the file, so a failed open leaves the object closed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/shared_file.h"

namespace zerlin::platform {

Status SharedFile::open(const std::string& path) {
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Status failed = status_from_errno(errno);
    return Status(failed.code(), failed.message() + ": '" + path + "'");
  }
  // Opening a folder read-only succeeds on POSIX, so it has to be detected here rather than at the
  // first read.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Status(Errc::is_a_directory, "Is a directory: '" + path + "'");
  }
#ifdef POSIX_FADV_SEQUENTIAL
  // Read once from start to end: the system may read ahead and drop what was read.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  handle_ = fd;
  return {};
}

Result<std::size_t> SharedFile::read(char* buffer, std::size_t size) {
  if (!is_open()) return Status(Errc::invalid_argument, "the file is not open");
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    // May be fewer bytes than asked for; only 0 for a non-zero size means the end.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return status_from_errno(errno);
  }
}

void SharedFile::close() {
  // handle_ is marked closed before the descriptor is released, so a repeated close, or the
  // destructor after it, does nothing.
  if (is_open()) ::close(static_cast<int>(std::exchange(handle_, kInvalid)));
}

}  // namespace zerlin::platform
