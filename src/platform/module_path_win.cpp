#include "platform/module_path.h"

#include <vector>

#include "platform/win_support.h"

namespace zerlin::platform {

Result<std::string> module_path_of(const void* address) {
  HMODULE module = nullptr;
  // FROM_ADDRESS: `address` is any address inside the module, not its name;
  // UNCHANGED_REFCOUNT: nothing to release afterwards (the module stays loaded as it was).
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return win::last_error_status();
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return win::last_error_status();
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);  // the path was cut off: a longer buffer
  }
}

}  // namespace zerlin::platform
