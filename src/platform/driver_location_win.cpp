/*
 * Supplies the Windows answers: fixed library names, and driver paths read from the system
 * registry, in this process's view or the other bitness's one.
 */
#include "platform/driver_location.h"

#include "platform/registry.h"

namespace zerlin::platform {

const char* driver_library_name() { return "fptr10.dll"; }

Result<std::string> installed_driver_path() { return driver_path_in_registry(system_registry()); }

Result<std::string> driver_path_for_other_build() {
  return driver_path_in_registry(system_registry(), other_view());
}

const char* driver_runtime_library_name() { return "msvcp140.dll"; }

}  // namespace zerlin::platform
