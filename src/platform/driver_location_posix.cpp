#include "platform/driver_location.h"

namespace zerlin::platform {

const char* driver_library_name() { return "libfptr10.so"; }

std::string installed_driver_path() { return driver_library_name(); }

const char* driver_runtime_library_name() { return ""; }

std::optional<std::string> read_registry_string_hklm(const std::string&, const std::string&, std::string* error) {
  if (error) *error = "there is no registry on this system";
  return std::nullopt;
}

}  // namespace zerlin::platform
