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

}  // namespace zerlin::platform
