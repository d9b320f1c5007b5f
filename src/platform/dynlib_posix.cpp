#include <dlfcn.h>

#include "platform/dynlib.h"

namespace zerlin::platform {

Result<std::unique_ptr<DynamicLibrary>> DynamicLibrary::load(const std::string& path) {
  // RTLD_NOW: a missing symbol fails here, not at the first call into the driver;
  // RTLD_LOCAL: two copies of the driver loaded from two folders stay apart.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    return Status(Errc::other, e ? e : "dlopen failed");
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace zerlin::platform
