#include "platform/shared_file.h"

#include "platform/win_support.h"

#include <algorithm>
#include <utility>

namespace zerlin::platform {
namespace {
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

std::string SharedFile::open(const std::string& path) {
  close();
  // The cash server keeps the file open for writing and rotates it by renaming:
  // share everything so that neither side is refused.
  HANDLE h = ::CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::last_error_text() + ": '" + path + "'";
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

std::optional<std::size_t> SharedFile::read(char* buffer, std::size_t size, std::string* error) {
  if (!is_open()) {
    if (error) *error = "the file is not open";
    return std::nullopt;
  }
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_), buffer, want, &got, nullptr)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;
    if (error) *error = win::error_text(err);
    return std::nullopt;
  }
  return got;
}

void SharedFile::close() {
  if (is_open()) ::CloseHandle(as_handle(std::exchange(handle_, kInvalid)));
}

}  // namespace zerlin::platform
