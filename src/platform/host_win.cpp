#include <winsock2.h>
#include "platform/win_support.h"
#include <shellapi.h>

#include "platform/host.h"

namespace zerlin::platform {

std::string executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string executable_folder() {
  std::string p = executable_path();
  auto slash = p.find_last_of("\\/");
  return slash == std::string::npos ? p : p.substr(0, slash);
}

std::optional<std::string> host_name(std::string* error) {
  // The DNS host name, as gethostname gives it, read through the wide API.
  wchar_t buf[256] = {};
  DWORD size = 255;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) {
    if (error) *error = win::last_error_text();
    return std::nullopt;
  }
  return win::narrow(std::wstring_view(buf, size));
}

std::vector<std::string> command_line_args(int, char**) {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(win::narrow(wargv[i]));
  ::LocalFree(wargv);
  return out;
}

bool has_stdout() {
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

bool write_stdout(const std::string& text) {
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    // A console shows UTF-16; a pipe or file gets the UTF-8 bytes.
    std::wstring w = win::widen(text);
    DWORD written = 0;
    return ::WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) != 0;
  }
  DWORD written = 0;
  return ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
}

}  // namespace zerlin::platform
