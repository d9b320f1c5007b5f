#pragma once
// Where the cash-register driver library lives on this system.
#include <string>

#include "platform/registry.h"
#include "platform/result.h"

namespace zerlin::platform {

// The driver's file name on this system: "fptr10.dll" (Windows), "libfptr10.so".
const char* driver_library_name();

// The installed driver. Windows: driver_path_in_registry(system_registry()).
// Elsewhere: the bare file name, found by the loader's search.
Result<std::string> installed_driver_path();

// The Windows rule, on any system: the INSTALL_DIR text of
// HKEY_LOCAL_MACHINE\Software\ATOL\Drivers\10.0\KKT in this process's view of
// `registry`, joined with bin\fptr10.dll. A missing key or value fails with
// Errc::not_found, a value that is not a text with Errc::invalid_argument; the
// message names the value.
Result<std::string> driver_path_in_registry(Registry& registry);
// The same rule in `view`.
Result<std::string> driver_path_in_registry(Registry& registry, RegView view);

// The driver that the build of the other bitness would load (Windows:
// driver_path_in_registry(system_registry(), other_view())); Errc::not_found where
// there is no registry. A POS with only the other bitness's driver needs that build.
Result<std::string> driver_path_for_other_build();

// A library of the driver's folder to load before a second attempt when the
// driver fails to load ("msvcp140.dll" on Windows); empty where there is none.
const char* driver_runtime_library_name();

}  // namespace zerlin::platform
