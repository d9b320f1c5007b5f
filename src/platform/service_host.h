#pragma once
// Hosting the one service of this process: the Windows service control manager
// (dispatcher, control handler, status reports, event log, administration) or, on
// POSIX, a foreground run where SIGTERM and SIGINT are the stop request.
#include <string>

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
// service has stopped: 0. When the process was not started by the service manager
// (or on POSIX, never), returns -1 with `error` filled.
int run_service_dispatcher(const ServiceIdentity& id, ServiceApp& app, std::string* error);

// Runs the service's routine in the foreground of this process: Ctrl+C (Windows) or
// SIGINT/SIGTERM (POSIX) is the stop request. Returns when run() has returned.
int run_in_foreground(ServiceApp& app);

// Called by the running service.
void report_stop_pending();
// The informational event-log entry saying that the service has started, with the
// insertion strings `name` and an empty text. No-op where there is no event log.
void write_started_event(const std::string& name);

// Administration. Each returns an empty string on success, else the reason.
std::string install_service(const ServiceIdentity& id, const std::string& executable_path);
std::string remove_service(const std::string& name);
std::string start_service(const std::string& name);
std::string stop_service(const std::string& name);
// "running", "stopped", "start pending", "stop pending", ... or the reason it failed.
std::string query_service_state(const std::string& name, bool* ok);

}  // namespace zerlin::platform
