#include "diagnose/sections.h"
#include "security/program_folder_rights.h"

// Who besides the system and the administrators may change what the service runs.

namespace zerlin::diagnose {

void program_folder_rights(Report& r, const ServiceJson& s) {
  const security::FolderRights rights = security::program_folder_rights(s.updater_name, s.reboot_file);
  for (const auto& l : rights.lines) r.line(l);
  if (!rights.problem.empty()) r.problem(rights.problem);
}

}  // namespace zerlin::diagnose
