#pragma once
// `configure`, and `install` once the service is registered: what the installed
// service needs beside its registration. Every step may run again (the MSI package
// runs `configure` at each installation and upgrade).
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "platform/path.h"
#include "platform/result.h"
#include "platform/service_recovery.h"

namespace zerlin::service {

// Restart one minute after a failure, three times; the count starts again after a
// day without one. A critical failure ends the process with code 1: this is what
// brings the POS back without a visit.
platform::FailureActions recovery_actions();

// The system calls of the steps; tests replace them.
struct ConfigureCalls {
  std::function<platform::Status(const std::string& name, const platform::FailureActions&)> set_failure_actions;
  std::function<platform::Status(const std::string& name, bool on)> set_failure_actions_on_error_stop;
  std::function<platform::Status()> secure_program_folder;
};
ConfigureCalls system_configure_calls();

// Sets the failure actions of the installed service `name` (a stop with an error
// code counts as a failure too, where the system knows that setting), then, with
// `metrics_dir`, writes it as `metrics.textfile_dir` (set_metrics_dir), then locks
// the program folder down. One line per step on `out`, or on `err` with the reason;
// a failed step does not keep the next from running. 0 when every step succeeded,
// else 1.
int configure_service(const std::string& name, std::ostream& out, std::ostream& err,
                      const ConfigureCalls& calls = system_configure_calls(),
                      const std::optional<std::string>& metrics_dir = std::nullopt);

// Writes `metrics.textfile_dir` = `dir` into service.json of the program folder,
// made with its defaults first when missing; every other member stays as it was,
// written as the service writes the file. The monitoring file is then written
// from the service's next start on.
platform::Status set_metrics_dir(const std::string& dir);

// The folder that `configure --metrics-dir` was given. On Windows a quoted folder
// that ends in '\' ("C:\dir\", as the package passes METRICS_DIR) reaches the
// program as C:\dir" (a backslash before a quote escapes it); a '"' cannot be in a
// Windows path, so a trailing one stands for that '\'.
std::string metrics_dir_argument(std::string given, platform::PathStyle style = platform::native_path_style());

}  // namespace zerlin::service
