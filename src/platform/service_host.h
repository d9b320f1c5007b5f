#pragma once
// Hosting the one service of this process: the Windows service control manager
// (dispatcher, control handler, status reports, event log, administration) or, on
// POSIX, a foreground run where SIGTERM and SIGINT are the stop request.
#include <string>

#include "platform/result.h"

namespace zerlin::platform {

struct ServiceIdentity {
  std::string name;          // service name, also the display name
  std::string display_name;
  std::string description;
};

// What the host drives. construct() and run() are called on the service thread,
// stop() on the thread that delivers the stop control (it may run while run() does).
class ServiceApp {
 public:
  virtual ~ServiceApp() = default;
  virtual void construct() = 0;  // the control handler is registered already
  virtual void run() = 0;        // the running state is reported; returns when the run is over
  virtual void stop() = 0;       // the stop request
};

// Connects to the service manager as the dispatcher of `id` and returns when the
// service has stopped. Fails at once when the process was not started by the
// service manager (on POSIX, always: Errc::unsupported).
Status run_service_dispatcher(const ServiceIdentity& id, ServiceApp& app);

// Runs the service's routine in the foreground of this process: Ctrl+C (Windows) or
// SIGINT/SIGTERM (POSIX) is the stop request. Returns when run() has returned: the
// process's exit code, 0, or 1 when the stop request cannot be wired (POSIX).
[[nodiscard]] int run_in_foreground(ServiceApp& app);

// Called by the running service.
void report_stop_pending();
// The informational event-log entry saying that the service has started, with the
// insertion strings `name` and an empty text. No-op where there is no event log.
void write_started_event(const std::string& name);

// Administration (POSIX: Errc::unsupported). A service that does not exist fails
// with Errc::not_found, missing rights with Errc::access_denied.
Status install_service(const ServiceIdentity& id, const std::string& executable_path);
Status remove_service(const std::string& name);
Status start_service(const std::string& name);
Status stop_service(const std::string& name);
// "running", "stopped", "start pending", "stop pending", ...
Result<std::string> query_service_state(const std::string& name);

}  // namespace zerlin::platform
