#pragma once
// Run-time loading of a shared library (LoadLibraryW / dlopen).
#include <memory>
#include <string>

namespace zerlin::platform {

class DynamicLibrary {
 public:
  // Loads `path` (UTF-8); a bare file name is found by the loader's usual search.
  // Returns nullptr with `error` filled on failure.
  static std::unique_ptr<DynamicLibrary> load(const std::string& path, std::string* error);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The exported symbol, or nullptr.
  void* symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace zerlin::platform
