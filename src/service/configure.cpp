/*
 * Applies what an installed service needs beyond its registration. configure_service runs the
 * steps in order and passes their results through one lambda, which prints the outcome and turns
 * the return code to 1 on a failure. The service manager and folder calls arrive through
 * ConfigureCalls, while the service.json edit goes straight to set_metrics_dir. Failures travel as
 * Status values, so one bad step leaves the later ones to run.
 */
#include "service/configure.h"

#include <ostream>

#include "base/program.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "security/program_folder_rights.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"

namespace zerlin::service {
namespace {

using std::chrono::seconds;

std::string describe(const platform::FailureActions& a) {
  std::string delays;
  // Three delays of one minute come out as "60 s, 60 s, 60 s"; the comma goes in only once the
  // text holds something.
  for (auto d : a.restart_delays)
    delays += (delays.empty() ? "" : ", ") + std::to_string(std::chrono::duration_cast<seconds>(d).count()) + " s";
  return "failure actions (restart after " + delays + "; count reset after " +
         std::to_string(a.reset_period.count()) + " s)";
}

}  // namespace

platform::FailureActions recovery_actions() {
  return {std::chrono::hours(24), {std::chrono::minutes(1), std::chrono::minutes(1), std::chrono::minutes(1)}};
}

ConfigureCalls system_configure_calls() {
  return {&platform::set_failure_actions, &platform::set_failure_actions_on_error_stop,
          [] { return security::secure_program_folder(); }};
}

platform::Status set_metrics_dir(const std::string& dir) {
  const std::string file = settings::service_json_path();
  try {
    settings::Document config = settings::read_service_json();
    // Returns before anything is written, so a file holding, say, a JSON array keeps its content.
    if (!config.is_object()) return platform::Status(platform::Errc::invalid_argument, "'" + file + "' holds no settings object");
    // A `metrics` member that is not an object gives way to one.
    if (const settings::Document* metrics = settings::find_member(config, settings::member::metrics);
        metrics && !metrics->is_object())
      settings::set_member(config, settings::member::metrics, settings::Document::object());
    settings::set_member(config, settings::member::textfile_dir, dir);
    return platform::replace_file_atomically(file, settings::to_json_text(config));
  } catch (const std::exception& e) {
    // An exception becomes a failed Status here; if it escaped, configure_service would never
    // reach the folder lock-down.
    return platform::Status(platform::Errc::other, "'" + file + "': " + e.what());
  }
}

std::string metrics_dir_argument(std::string given, platform::PathStyle style) {
  // Replaces the last character and adds none: C:\dir" becomes C:\dir\. The empty check comes
  // first because back() needs a character.
  if (style == platform::PathStyle::windows && !given.empty() && given.back() == '"') given.back() = '\\';
  return given;
}

int configure_service(const std::string& name, std::ostream& out, std::ostream& err, const ConfigureCalls& calls,
                      const std::optional<std::string>& metrics_dir) {
  int rc = 0;
  auto step = [&](const std::string& what, const platform::Status& done) {
    if (done.ok()) {
      out << what << ": done" << std::endl;
      return true;
    }
    err << what << " failed: " << done.message() << std::endl;
    rc = 1;
    return false;
  };

  const auto actions = recovery_actions();
  if (step(describe(actions), calls.set_failure_actions(name, actions))) {
    // Without it only a crash counts: a run that ends reporting an error code would
    // stay stopped.
    const std::string what = "restart after a stop with an error code";
    platform::Status flag = calls.set_failure_actions_on_error_stop(name, true);
    // An unsupported flag goes to `out` and leaves rc alone, so configure can still return 0; any
    // other failure goes through step and makes it 1.
    if (flag.code() == platform::Errc::unsupported)
      out << what << ": not supported by this service manager (" << flag.message() << ")" << std::endl;
    else
      step(what, flag);
  }
  if (metrics_dir) step("monitoring file folder '" + *metrics_dir + "' in service.json", set_metrics_dir(*metrics_dir));
  step("securing the program folder", calls.secure_program_folder());
  return rc;
}

}  // namespace zerlin::service
