#include <winsock2.h>
#include "platform/win_support.h"
#include <shellapi.h>

#include <filesystem>

#include "platform/host.h"

namespace zerlin::platform {

Result<std::string> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return win::last_error_status("GetModuleFileName");
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);  // the path was cut off: a longer buffer
  }
}

Result<std::string> executable_folder() {
  auto exe = executable_path();
  if (!exe.ok()) return exe.status();
  auto slash = exe->find_last_of("\\/");
  return slash == std::string::npos ? *exe : exe->substr(0, slash);
}

ProfilesLayout profiles_layout() { return {"C:\\Users", "AppData\\Roaming"}; }

Result<std::string> host_name() {
  // The DNS host name, as gethostname gives it, read through the wide API. A DNS
  // host name has at most 63 characters; 256 leaves room for any the system allows.
  wchar_t buf[256] = {};
  DWORD size = 255;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) return win::last_error_status();
  return win::narrow_strict(std::wstring_view(buf, size));
}

std::vector<std::string> command_line_args(int, char**) {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(win::narrow(wargv[i]));
  ::LocalFree(wargv);
  return out;
}

// A closed standard handle leaves no number for a later file to take.
void open_missing_standard_streams() {}

bool has_stdout() {
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

void write_stdout(const std::string& text) {
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (::GetConsoleMode(h, &mode)) {
    // A console shows UTF-16; a pipe or file gets the UTF-8 bytes.
    std::wstring w = win::widen(text);
    ::WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace zerlin::platform
