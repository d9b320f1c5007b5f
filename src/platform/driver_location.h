#pragma once
// Where the cash-register driver library lives on this system.
#include <optional>
#include <string>

namespace zerlin::platform {

// The driver's file name on this system: "fptr10.dll" (Windows), "libfptr10.so".
const char* driver_library_name();

// The installed driver. Windows: the INSTALL_DIR value of
// HKLM\Software\ATOL\Drivers\10.0\KKT (this process's registry view) joined with
// bin\fptr10.dll. Elsewhere: the bare file name, found by the loader's search.
// Throws std::runtime_error when it cannot be located.
std::string installed_driver_path();

// A library of the driver's folder to load before a second attempt when the
// driver fails to load ("msvcp140.dll" on Windows); empty where there is none.
const char* driver_runtime_library_name();

// A text value (REG_SZ, REG_EXPAND_SZ unexpanded) of a HKEY_LOCAL_MACHINE subkey in
// this process's registry view. nullopt with `error` filled when the key or value
// is missing or unreadable; always nullopt off Windows.
std::optional<std::string> read_registry_string_hklm(const std::string& subkey, const std::string& value,
                                                     std::string* error = nullptr);

}  // namespace zerlin::platform
