#include "platform/driver_location.h"

namespace zerlin::platform {

const char* driver_library_name() { return "libfptr10.so"; }

Result<std::string> installed_driver_path() { return std::string(driver_library_name()); }

// One build here: no registry, no other bitness.
Result<std::string> driver_path_for_other_build() { return Status(Errc::not_found, "no registry on this system"); }

const char* driver_runtime_library_name() { return ""; }

}  // namespace zerlin::platform
