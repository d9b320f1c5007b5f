/*
 * Gives SharedFile single ownership of its handle: moving leaves the source closed, so only one
 * object ever closes it.
 */
#include "platform/shared_file.h"

#include <utility>

namespace zerlin::platform {

SharedFile::~SharedFile() { close(); }

SharedFile::SharedFile(SharedFile&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

}  // namespace zerlin::platform
