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

// How a run ended: 0 after a stop or a run that ended by itself, otherwise the
// service-specific code of the failure that ended it. The service manager is told
// the code (SERVICE_STOPPED with ERROR_SERVICE_SPECIFIC_ERROR, so that its failure
// actions apply); a foreground run makes it the process's exit code.
using RunOutcome = unsigned;

// What the host drives. construct() and run() are called on the service thread,
// stop() on the thread that delivers the stop control (it may run while run() does).
class ServiceApp {
 public:
  virtual ~ServiceApp() = default;
  virtual void construct() = 0;  // the control handler is registered already
  // The running state is reported; returns when the run is over.
  [[nodiscard]] virtual RunOutcome run() = 0;
  virtual void stop() = 0;  // the stop request (also a shutdown of the system)
};

// Connects to the service manager as the dispatcher of `id` and returns when the
// service has stopped. Fails at once when the process was not started by the
// service manager (on POSIX, always: Errc::unsupported).
Status run_service_dispatcher(const ServiceIdentity& id, ServiceApp& app);

// Called first in a process that will run the service: a stop request (SIGINT,
// SIGTERM) that comes while it starts (reading its settings, setting up its logs)
// waits until run_in_foreground takes it as the stop request, instead of ending the
// process by the signal. POSIX; nothing to do on Windows, where no stop control
// comes before the service is running.
void hold_stop_signals();

// Runs the service's routine in the foreground of this process: Ctrl+C (Windows) or
// SIGINT/SIGTERM (POSIX) is the stop request. Returns when run() has returned: the
// process's exit code, run()'s outcome, or 1 when the stop request cannot be wired
// (POSIX).
[[nodiscard]] int run_in_foreground(ServiceApp& app);

// Called by the running service when it is asked to stop: the service manager is
// told that the stop is pending, with a wait hint of a few seconds, and the check
// point advances until the run returns (for at most a minute: a run that does not
// return by then is shown as hung).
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
// "running", "stopped", "start pending", "stop pending", ...; a service stopped with
// an error adds its code: "stopped, service-specific exit code 4".
Result<std::string> query_service_state(const std::string& name);

}  // namespace zerlin::platform
