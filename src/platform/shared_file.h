#pragma once
// A file read while another program keeps writing it: opened for reading only,
// with sharing that lets the writer go on writing, renaming and deleting it,
// and read from its start in blocks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.h"

namespace zerlin::platform {

class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile();
  SharedFile(SharedFile&& other) noexcept;
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Opens `path` (UTF-8). A missing file fails with Errc::not_found, a folder with
  // Errc::is_a_directory (POSIX; Windows: Errc::access_denied); the message ends
  // with ": '<path>'".
  Status open(const std::string& path);
  // Reads the next bytes into `buffer`, at most `size`: how many; 0 at the end of
  // the file.
  Result<std::size_t> read(char* buffer, std::size_t size);
  void close();
  bool is_open() const { return handle_ != kInvalid; }

 private:
  static constexpr std::intptr_t kInvalid = -1;  // a closed descriptor or INVALID_HANDLE_VALUE
  std::intptr_t handle_ = kInvalid;
};

}  // namespace zerlin::platform
