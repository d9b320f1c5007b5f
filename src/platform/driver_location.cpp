/*
 * Builds the path of the driver library from an install folder stored in the registry. The
 * registry and the view are passed in, so one lookup serves either bitness and any registry
 * object.
 */
#include "platform/driver_location.h"

#include <variant>

#include "platform/path.h"
#include "platform/registry.h"

namespace zerlin::platform {

Result<std::string> driver_path_in_registry(Registry& registry) {
  return driver_path_in_registry(registry, process_view());
}

Result<std::string> driver_path_in_registry(Registry& registry, RegView view) {
  const std::string key = "Software\\ATOL\\Drivers\\10.0\\KKT";
  const std::string context = "INSTALL_DIR of HKEY_LOCAL_MACHINE\\" + key;
  auto opened = registry.open_key(nullptr, key, view);
  if (!opened.ok()) return opened.status().with_context(context);
  auto dir = registry.read_value(**opened, "INSTALL_DIR");
  if (!dir.ok()) return dir.status().with_context(context);
  const auto* text = std::get_if<std::string>(&*dir);
  if (!text) return Status(Errc::invalid_argument, context + ": the value is not a text");
  // The Windows style is asked for by name, as this code is not tied to Windows.
  return join_path(join_path(*text, "bin", PathStyle::windows), "fptr10.dll", PathStyle::windows);
}

}  // namespace zerlin::platform
