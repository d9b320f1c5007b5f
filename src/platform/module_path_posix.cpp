#include <dlfcn.h>

#include "platform/module_path.h"

namespace zerlin::platform {

std::string module_path_of(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace zerlin::platform
