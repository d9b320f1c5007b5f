#pragma once
// The only header that includes <windows.h>. Private to src/platform.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsvc.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace zerlin::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// The same, refusing an unpaired surrogate instead of putting U+FFFD in its place:
// for a value that must reach a record or a notice as the system holds it.
Result<std::string> narrow_strict(std::wstring_view wide);

// "text of the error (code N)" for a Win32 error code.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

// The portable code of a Win32 error code (LLVM's mapWindowsError does the same).
Errc errc_from_win32(DWORD code);
// A failure from a Win32 error code; the message is error_text(code), after `context`.
Status status_from_win32(DWORD code, const std::string& context = {});
inline Status last_error_status(const std::string& context = {}) { return status_from_win32(::GetLastError(), context); }

struct HandleTraits {
  using type = HANDLE;
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { ::CloseHandle(h); }
};
struct KeyTraits {
  using type = HKEY;
  static bool valid(HKEY h) { return h != nullptr; }
  static void close(HKEY h) { ::RegCloseKey(h); }
};

struct FindTraits {
  using type = HANDLE;
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { ::FindClose(h); }
};

struct ServiceHandleTraits {
  using type = SC_HANDLE;
  static bool valid(SC_HANDLE h) { return h != nullptr; }
  static void close(SC_HANDLE h) { ::CloseServiceHandle(h); }
};

template <class Traits>
class ScopedHandle {
 public:
  using T = typename Traits::type;
  ScopedHandle() = default;
  explicit ScopedHandle(T h) : h_(h) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& o) noexcept : h_(std::exchange(o.h_, T{})) {}
  ScopedHandle& operator=(ScopedHandle&& o) noexcept {
    if (this != &o) { reset(); h_ = std::exchange(o.h_, T{}); }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  void reset(T h = T{}) {
    if (Traits::valid(h_)) Traits::close(h_);
    h_ = h;
  }
  T get() const { return h_; }
  T* out() { reset(); return &h_; }
  explicit operator bool() const { return Traits::valid(h_); }

 private:
  T h_{};
};

using ScopedKernelHandle = ScopedHandle<HandleTraits>;
using ScopedKey = ScopedHandle<KeyTraits>;
using ScopedServiceHandle = ScopedHandle<ServiceHandleTraits>;  // service manager and services
using ScopedFind = ScopedHandle<FindTraits>;                     // FindFirstFileExW

// Where the open file or folder `h` is, through every link on the way, without the
// "\\?\" prefix ("C:\a\b", "\\server\share\b"); empty when the system cannot say.
std::wstring final_path(HANDLE h);

}  // namespace zerlin::platform::win
