#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/shared_file.h"

namespace zerlin::platform {

std::string SharedFile::open(const std::string& path) {
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::strerror(errno) + std::string(": '") + path + "'";
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return "Is a directory: '" + path + "'";
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  handle_ = fd;
  return {};
}

std::optional<std::size_t> SharedFile::read(char* buffer, std::size_t size, std::string* error) {
  if (!is_open()) {
    if (error) *error = "the file is not open";
    return std::nullopt;
  }
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
}

void SharedFile::close() {
  if (is_open()) ::close(static_cast<int>(std::exchange(handle_, kInvalid)));
}

}  // namespace zerlin::platform
