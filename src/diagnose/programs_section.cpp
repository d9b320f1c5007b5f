#include "diagnose/sections.h"

#include <filesystem>

#include "base/program.h"
#include "platform/path.h"

// The programs the service launches.

namespace zerlin::diagnose {

namespace {
// What a launch would find at `path`: a folder (an empty name leaves the folder
// alone in the path) is no program.
const char* found(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(platform::to_path(path), ec)) return "a folder, not a program";
  return exists(path) ? "present" : "missing";
}
}  // namespace

void launched_programs(Report& r, const ServiceJson& s) {
  if (!s.usable) return;
  if (s.updater_name) {
    const std::string updater = platform::join_path(platform::join_path(program_folder(), updater_folder), *s.updater_name);
    const std::string state = found(updater);
    const bool ok = state == "present";
    r.line("updater: " + updater + " (" + state + ")");
    if (!ok) r.problem("the updater " + updater + " is " + state);
  }
  if (s.reboot_file) {
    const std::string reboot = platform::join_path(program_folder(), *s.reboot_file);
    const std::string state = found(reboot);
    const bool ok = state == "present";
    r.line("reboot script: " + reboot + " (" + state + ")");
    if (!ok && s.view.validation_enabled) r.problem("the reboot script " + reboot + " is " + state);
  }
}

}  // namespace zerlin::diagnose
