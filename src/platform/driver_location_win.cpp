#include "platform/driver_location.h"

#include <stdexcept>
#include <vector>

#include "platform/fs.h"
#include "platform/win_support.h"

namespace zerlin::platform {

const char* driver_library_name() { return "fptr10.dll"; }

std::string installed_driver_path() {
  const std::string key = "Software\\ATOL\\Drivers\\10.0\\KKT";
  std::string error;
  auto dir = read_registry_string_hklm(key, "INSTALL_DIR", &error);
  if (!dir) throw std::runtime_error("INSTALL_DIR of HKEY_LOCAL_MACHINE\\" + key + ": " + error);
  return join_path(join_path(*dir, "bin"), driver_library_name());
}

const char* driver_runtime_library_name() { return "msvcp140.dll"; }

std::optional<std::string> read_registry_string_hklm(const std::string& subkey, const std::string& value,
                                                     std::string* error) {
  win::ScopedKey key;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::widen(subkey).c_str(), 0, KEY_READ, key.out());
  if (rc != ERROR_SUCCESS) {
    if (error) *error = win::error_text(static_cast<DWORD>(rc));
    return std::nullopt;
  }
  const std::wstring name = win::widen(value);
  DWORD type = 0;
  DWORD bytes = 0;
  rc = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes);
  for (int attempt = 0; rc == ERROR_SUCCESS && attempt < 3; ++attempt) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      if (error) *error = "the value is not a text";
      return std::nullopt;
    }
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    rc = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    if (rc == ERROR_MORE_DATA) {  // the value grew in between
      bytes = size;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    // The stored text need not be terminated; it ends at the first NUL or its size.
    size_t n = 0;
    const size_t limit = size / sizeof(wchar_t);
    while (n < limit && buf[n] != L'\0') ++n;
    return win::narrow(std::wstring_view(buf.data(), n));
  }
  if (error) *error = rc == ERROR_SUCCESS ? "the value keeps changing" : win::error_text(static_cast<DWORD>(rc));
  return std::nullopt;
}

}  // namespace zerlin::platform
