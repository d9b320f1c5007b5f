#include "platform/launch.h"

#include "platform/win_support.h"

#include <algorithm>
#include <cwctype>

namespace zerlin::platform {
namespace {

bool is_batch(const std::wstring& p) {
  auto dot = p.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  std::wstring ext = p.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return std::towlower(c); });
  return ext == L".bat" || ext == L".cmd";
}

}  // namespace

std::string launch_detached(const LaunchOptions& o) {
  std::wstring program = win::widen(o.program);
  std::wstring dir = win::widen(o.working_directory);

  DWORD attrs = ::GetFileAttributesW(program.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::last_error_text();
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return "not a file";

  std::wstring application;
  std::wstring command_line;
  if (is_batch(program)) {
    // cmd.exe parses its command line: inside the quotes "&|<>^ are literal, but a quote
    // would end them and %...% is expanded everywhere, so paths with those are refused.
    if (program.find_first_of(L"\"%\r\n") != std::wstring::npos)
      return "the script path holds a character that the command interpreter would interpret";
    wchar_t sysdir[MAX_PATH] = {};
    UINT n = ::GetSystemDirectoryW(sysdir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return win::last_error_text();
    application = std::wstring(sysdir, n) + L"\\cmd.exe";
    command_line = L"cmd.exe /d /c \"\"" + program + L"\"\"";
  } else {
    application = program;
    command_line = L"\"" + program + L"\"";
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return win::last_error_text();
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace zerlin::platform
