#pragma once
// The file of a loaded module (the executable or a shared library).
#include <string>

namespace zerlin::platform {

// Full path (UTF-8) of the loaded module that holds `address`; empty when unknown.
std::string module_path_of(const void* address);

}  // namespace zerlin::platform
