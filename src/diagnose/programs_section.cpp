#include "diagnose/sections.h"

#include "base/program.h"
#include "platform/path.h"

// The programs the service launches.

namespace zerlin::diagnose {

void launched_programs(Report& r, const ServiceJson& s) {
  if (!s.usable) return;
  if (s.updater_name) {
    const std::string updater = platform::join_path(platform::join_path(program_folder(), "updater"), *s.updater_name);
    const bool ok = exists(updater);
    r.line("updater: " + updater + (ok ? " (present)" : " (missing)"));
    if (!ok) r.problem("the updater " + updater + " is missing");
  }
  if (s.reboot_file) {
    const std::string reboot = platform::join_path(program_folder(), *s.reboot_file);
    const bool ok = exists(reboot);
    r.line("reboot script: " + reboot + (ok ? " (present)" : " (missing)"));
    if (!ok && s.view.validation_enabled) r.problem("the reboot script " + reboot + " is missing");
  }
}

}  // namespace zerlin::diagnose
