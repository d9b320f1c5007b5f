#include "platform/service_host.h"

#include "platform/win_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace zerlin::platform {
namespace {

using win::ScopedServiceHandle;

// Event identifier of the "service has started" entry (informational severity).
constexpr DWORD kStartedEventId = 0x40000001;
// After a stop request nothing new begins and every wait ends, so the run returns
// within a second or two; a driver call or a file write in progress finishes first.
// The check point advances each second while the run is still ending, up to
// kStopProgressLimit: a run that has not returned by then is shown as hung.
constexpr DWORD kStopWaitHintMs = 5'000;
constexpr std::chrono::milliseconds kStopProgressStep{1'000};
constexpr std::chrono::seconds kStopProgressLimit{60};
constexpr DWORD kStartWaitHintMs = 30'000;

// The one service of this process. The dispatcher hands ServiceMain no context,
// so the host's state is process-wide.
struct Host {
  std::wstring name;
  ServiceApp* app = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  // Status reports come from the service thread and from the control handler.
  std::mutex status_mutex;
  SERVICE_STATUS status{};
  std::condition_variable run_over_cv;
  bool run_over = false;      // under status_mutex
  std::thread stop_progress;  // advances the stop-pending check point
};
Host g_host;

void report_status(DWORD state, DWORD wait_hint = 0, DWORD exit_code = NO_ERROR,
                   DWORD specific_code = 0) {
  std::lock_guard lock(g_host.status_mutex);
  if (!g_host.status_handle) return;
  SERVICE_STATUS& s = g_host.status;
  // A late stop request must not take a stopped service back to stop-pending.
  if (s.dwCurrentState == SERVICE_STOPPED) return;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  // Stop, and the system's shutdown taken as a stop, once it runs.
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN : 0;
  s.dwWin32ExitCode = exit_code;
  s.dwServiceSpecificExitCode = specific_code;
  s.dwWaitHint = wait_hint;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
    s.dwCheckPoint = 0;
  else
    ++s.dwCheckPoint;
  ::SetServiceStatus(g_host.status_handle, &s);
}

// While the stop is pending: the same state with the next check point, each step,
// until the run is over or the limit is reached.
void advance_stop_progress() {
  std::unique_lock lock(g_host.status_mutex);
  const auto until = std::chrono::steady_clock::now() + kStopProgressLimit;
  while (!g_host.run_over && std::chrono::steady_clock::now() < until) {
    if (g_host.run_over_cv.wait_for(lock, kStopProgressStep, [] { return g_host.run_over; })) break;
    if (g_host.status.dwCurrentState != SERVICE_STOP_PENDING) break;
    ++g_host.status.dwCheckPoint;
    ::SetServiceStatus(g_host.status_handle, &g_host.status);
  }
}

// Ends the progress reports before the stopped state: once that is reported the
// process may end.
void end_stop_progress() {
  {
    std::lock_guard lock(g_host.status_mutex);
    g_host.run_over = true;
  }
  g_host.run_over_cv.notify_all();
  if (g_host.stop_progress.joinable()) g_host.stop_progress.join();
}

void report_current_status() {
  std::lock_guard lock(g_host.status_mutex);
  if (g_host.status_handle) ::SetServiceStatus(g_host.status_handle, &g_host.status);
}

DWORD WINAPI control_handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN:
      g_host.app->stop();  // reports the stop-pending state itself
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      report_current_status();
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, LPWSTR*) {
  g_host.status_handle =
      ::RegisterServiceCtrlHandlerExW(g_host.name.c_str(), &control_handler, nullptr);
  if (!g_host.status_handle) return;  // nothing to report to
  report_status(SERVICE_START_PENDING, kStartWaitHintMs);
  RunOutcome outcome = 0;
  try {
    g_host.app->construct();
    report_status(SERVICE_RUNNING);
    outcome = g_host.app->run();
  } catch (...) {
    // A failure that leaves the run must still end the service stopped.
    outcome = 1;
  }
  end_stop_progress();
  if (outcome == 0)
    report_status(SERVICE_STOPPED);
  else
    report_status(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, outcome);
}

// --- foreground run ---

std::atomic<ServiceApp*> g_foreground_app{nullptr};
HANDLE g_foreground_done = nullptr;  // manual-reset, set when the run has returned

BOOL WINAPI console_handler(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      ServiceApp* app = g_foreground_app.load();
      if (!app) return FALSE;
      app->stop();
      // Closing the console ends the process when this handler returns: give the
      // run the few seconds the system allows to finish.
      if (type == CTRL_CLOSE_EVENT && g_foreground_done)
        ::WaitForSingleObject(g_foreground_done, 4'500);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// --- administration ---

std::wstring event_source_key(const std::wstring& name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
}

Status register_event_source(const std::wstring& name, const std::wstring& exe) {
  win::ScopedKey key;
  LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, event_source_key(name).c_str(), 0, nullptr, 0,
                                 KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return win::status_from_win32(static_cast<DWORD>(rc));
  rc = ::RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(exe.c_str()),
                        static_cast<DWORD>((exe.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return win::status_from_win32(static_cast<DWORD>(rc));
  DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  rc = ::RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&types), sizeof types);
  if (rc != ERROR_SUCCESS) return win::status_from_win32(static_cast<DWORD>(rc));
  return {};
}

void remove_event_source(const std::wstring& name) {
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, event_source_key(name).c_str());
}

Result<ScopedServiceHandle> open_manager(DWORD access) {
  ScopedServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, access));
  if (!scm) return win::last_error_status();
  return scm;
}

Result<ScopedServiceHandle> open_service(const std::string& name, DWORD access) {
  auto scm = open_manager(SC_MANAGER_CONNECT);
  if (!scm.ok()) return scm.status();
  ScopedServiceHandle svc(::OpenServiceW(scm->get(), win::widen(name).c_str(), access));
  if (!svc) return win::last_error_status();
  return svc;
}

const char* state_text(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start pending";
    case SERVICE_STOP_PENDING: return "stop pending";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continue pending";
    case SERVICE_PAUSE_PENDING: return "pause pending";
    case SERVICE_PAUSED: return "paused";
    default: return "unknown";
  }
}

}  // namespace

// No stop control comes before the service reports that it runs.
void hold_stop_signals() {}

Status run_service_dispatcher(const ServiceIdentity& id, ServiceApp& app) {
  g_host.name = win::widen(id.name);
  g_host.app = &app;
  SERVICE_TABLE_ENTRYW table[] = {{g_host.name.data(), &service_main}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
      return win::status_from_win32(code, "not started by the service control manager");
    return win::status_from_win32(code);
  }
  return {};
}

int run_in_foreground(ServiceApp& app) {
  g_foreground_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_foreground_app.store(&app);
  ::SetConsoleCtrlHandler(&console_handler, TRUE);

  std::exception_ptr failure;
  RunOutcome outcome = 0;
  std::thread service([&] {
    try {
      app.construct();
      outcome = app.run();
    } catch (...) {
      failure = std::current_exception();
    }
    if (g_foreground_done) ::SetEvent(g_foreground_done);
  });
  service.join();

  ::SetConsoleCtrlHandler(&console_handler, FALSE);
  g_foreground_app.store(nullptr);
  if (g_foreground_done) {
    ::CloseHandle(g_foreground_done);
    g_foreground_done = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
  return static_cast<int>(outcome);
}

void report_stop_pending() {
  report_status(SERVICE_STOP_PENDING, kStopWaitHintMs);
  std::lock_guard lock(g_host.status_mutex);
  // One progress reporter, started by the first stop request of a service run.
  if (g_host.status_handle && g_host.status.dwCurrentState == SERVICE_STOP_PENDING && !g_host.run_over &&
      !g_host.stop_progress.joinable())
    g_host.stop_progress = std::thread(advance_stop_progress);
}

void write_started_event(const std::string& name) {
  std::wstring source = win::widen(name);
  HANDLE log = ::RegisterEventSourceW(nullptr, source.c_str());
  if (!log) return;
  const wchar_t* strings[] = {source.c_str(), L""};
  ::ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, kStartedEventId, nullptr, 2, 0, strings, nullptr);
  ::DeregisterEventSource(log);
}

Status install_service(const ServiceIdentity& id, const std::string& executable_path) {
  auto scm = open_manager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!scm.ok()) return scm.status();

  std::wstring name = win::widen(id.name);
  std::wstring display = win::widen(id.display_name);
  std::wstring exe = win::widen(executable_path);
  // Quoted, so that a folder name with spaces is not split into a program and arguments.
  std::wstring command = L"\"" + exe + L"\"";
  // Only the rights the steps below use: the description is set, or the service deleted again.
  ScopedServiceHandle svc(::CreateServiceW(scm->get(), name.c_str(), display.c_str(),
                                           SERVICE_CHANGE_CONFIG | DELETE, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                           nullptr, nullptr, nullptr, nullptr /* LocalSystem */,
                                           nullptr));
  if (!svc) return win::last_error_status();

  // Half an installation is undone: the service is deleted again.
  auto undo = [&](Status reason) {
    ::DeleteService(svc.get());
    remove_event_source(name);
    return reason;
  };
  std::wstring description = win::widen(id.description);
  SERVICE_DESCRIPTIONW desc{description.data()};
  if (!::ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, &desc)) return undo(win::last_error_status());
  if (Status s = register_event_source(name, exe); !s.ok())
    return undo(s.with_context("the event-log source could not be registered"));
  return {};
}

Status remove_service(const std::string& name) {
  auto svc = open_service(name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!svc.ok()) return svc.status();

  SERVICE_STATUS status{};
  if (::QueryServiceStatus(svc->get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
    if (status.dwCurrentState != SERVICE_STOP_PENDING)
      ::ControlService(svc->get(), SERVICE_CONTROL_STOP, &status);
    // Wait a while (120 x 250 ms: half a minute) for the stop; the deletion below
    // completes once it has stopped.
    for (int i = 0; i < 120 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
      ::Sleep(250);
      if (!::QueryServiceStatus(svc->get(), &status)) break;
    }
  }
  if (!::DeleteService(svc->get())) return win::last_error_status();
  remove_event_source(win::widen(name));
  return {};
}

Status start_service(const std::string& name) {
  auto svc = open_service(name, SERVICE_START);
  if (!svc.ok()) return svc.status();
  if (!::StartServiceW(svc->get(), 0, nullptr)) return win::last_error_status();
  return {};
}

Status stop_service(const std::string& name) {
  auto svc = open_service(name, SERVICE_STOP);
  if (!svc.ok()) return svc.status();
  SERVICE_STATUS status{};
  if (!::ControlService(svc->get(), SERVICE_CONTROL_STOP, &status)) return win::last_error_status();
  return {};
}

Result<std::string> query_service_state(const std::string& name) {
  auto svc = open_service(name, SERVICE_QUERY_STATUS);
  if (!svc.ok()) return svc.status();
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(svc->get(), &status)) return win::last_error_status();
  std::string text = state_text(status.dwCurrentState);
  // A run that ended with an error says why (README, "Exit codes").
  if (status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
    text += ", service-specific exit code " + std::to_string(status.dwServiceSpecificExitCode);
  else if (status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode != NO_ERROR)
    text += ", exit code " + std::to_string(status.dwWin32ExitCode);
  return text;
}

}  // namespace zerlin::platform
