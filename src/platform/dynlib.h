#pragma once
// Run-time loading of a shared library (LoadLibraryW / dlopen).
#include <memory>
#include <string>

#include "platform/result.h"

namespace zerlin::platform {

class DynamicLibrary {
 public:
  // Loads `path` (UTF-8); a bare file name is found by the loader's usual search.
  // A library that is missing fails with Errc::not_found (Windows; dlopen gives no
  // code), and the message is the loader's.
  static Result<std::unique_ptr<DynamicLibrary>> load(const std::string& path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The exported symbol, or nullptr.
  [[nodiscard]] void* symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Looks `name` up into the function pointer `into`; the first name not found goes
// into `missing`, so that a table of lookups reports the first gap.
template <class F>
void find_symbol(const DynamicLibrary& lib, const char* name, F& into, std::string& missing) {
  into = reinterpret_cast<F>(lib.symbol(name));
  if (!into && missing.empty()) missing = name;
}

}  // namespace zerlin::platform
