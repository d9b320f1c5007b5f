/*
 * Asks the dynamic loader which loaded object covers an address and returns the file name recorded
 * for it.
 */
#include <dlfcn.h>

#include "platform/module_path.h"

namespace zerlin::platform {

Result<std::string> module_path_of(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return Status(Errc::not_found, "no loaded module holds the address");
  return std::string(info.dli_fname);
}

}  // namespace zerlin::platform
