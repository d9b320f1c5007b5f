#include "platform/driver_location.h"

namespace zerlin::platform {

const char* driver_library_name() { return "libfptr10.so"; }

Result<std::string> installed_driver_path() { return std::string(driver_library_name()); }

const char* driver_runtime_library_name() { return ""; }

}  // namespace zerlin::platform
