#include "platform/shared_file.h"

#include "platform/win_support.h"

#include <algorithm>
#include <utility>

namespace zerlin::platform {
namespace {
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Status SharedFile::open(const std::string& path) {
  close();
  // The cash server keeps the file open for writing and rotates it by renaming:
  // share everything so that neither side is refused. SEQUENTIAL_SCAN: read once
  // from start to end, so the cache reads ahead and drops what was read.
  HANDLE h = ::CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Status failed = win::last_error_status();
    return Status(failed.code(), failed.message() + ": '" + path + "'");
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

Result<std::size_t> SharedFile::read(char* buffer, std::size_t size) {
  if (!is_open()) return Status(Errc::invalid_argument, "the file is not open");
  // ReadFile takes a 32-bit count; 1 GiB per call stays far below its limit.
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_), buffer, want, &got, nullptr)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return std::size_t{0};
    return win::status_from_win32(err);
  }
  return std::size_t{got};
}

void SharedFile::close() {
  if (is_open()) ::CloseHandle(as_handle(std::exchange(handle_, kInvalid)));
}

}  // namespace zerlin::platform
