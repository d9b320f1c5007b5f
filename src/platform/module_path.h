#pragma once
// The file of a loaded module (the executable or a shared library).
#include <string>

#include "platform/result.h"

namespace zerlin::platform {

// Full path (UTF-8) of the loaded module that holds `address`; Errc::not_found when
// no loaded module holds it.
Result<std::string> module_path_of(const void* address);

}  // namespace zerlin::platform
