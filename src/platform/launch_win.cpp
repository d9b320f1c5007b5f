#include "platform/launch.h"

#include "platform/win_support.h"

namespace zerlin::platform {

Status launch_detached(const LaunchOptions& o) {
  std::wstring program = win::widen(o.program);
  std::wstring dir = win::widen(o.working_directory);

  DWORD attrs = ::GetFileAttributesW(program.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::last_error_status();
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Status(Errc::is_a_directory, "not a file");

  std::wstring application;
  std::wstring command_line;
  if (is_batch_script(o.program)) {
    if (Status s = check_batch_script_path(o.program); !s.ok()) return s;
    // The interpreter of the system folder by its full path: a cmd.exe in the working
    // folder or on PATH is never the one started. MAX_PATH holds any system folder.
    wchar_t sysdir[MAX_PATH] = {};
    UINT n = ::GetSystemDirectoryW(sysdir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return win::last_error_status();
    application = std::wstring(sysdir, n) + L"\\cmd.exe";
    command_line = win::widen(cmd_command_line(o.program));
  } else {
    application = program;
    command_line = L"\"" + program + L"\"";
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // FALSE: no handle of the service reaches the program; CREATE_NEW_PROCESS_GROUP:
  // a Ctrl+C meant for the service does not reach it; CREATE_NO_WINDOW: a script
  // started by the service opens no console window.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return win::last_error_status();
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace zerlin::platform
