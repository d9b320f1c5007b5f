/*
 * Wraps LoadLibraryExW, GetProcAddress and FreeLibrary; each object owns one loaded module and
 * frees it when destroyed.
 */
#include "platform/dynlib.h"

#include "platform/win_support.h"

namespace zerlin::platform {

Result<std::unique_ptr<DynamicLibrary>> DynamicLibrary::load(const std::string& path) {
  std::wstring w = win::widen(path);
  // Either kind of slash counts as a path; a bare name goes without the flag, which is meant for
  // absolute paths.
  bool full = w.find_first_of(L"\\/") != std::wstring::npos;
  // A full path: the library's own folder is searched for its dependencies.
  HMODULE h = ::LoadLibraryExW(w.c_str(), nullptr, full ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  // Read at once, before another system call can replace the error code.
  if (!h) return win::last_error_status();
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace zerlin::platform
