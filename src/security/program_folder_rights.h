#pragma once
// The program folder check and lock-down with this service's own names: the
// program folder, the driver library, service.json and the programs it names.
#include <optional>
#include <string>
#include <vector>

#include "security/program_folder_check.h"

namespace zerlin::security {

// What the check looks at; an absent name leaves that program out.
ProgramFiles program_files(const std::optional<std::string>& updater_name,
                                     const std::optional<std::string>& reboot_file);

// At the service's start: one WARNING naming each path that others may change and
// the account (another for paths whose rights cannot be read). The run goes on
// either way: refusing would stop reporting on a POS that worked yesterday.
void log_program_folder_rights();

// diagnose's section: a line per path, and the problem with its fix (empty: none).
struct FolderRights {
  std::vector<std::string> lines;
  std::string problem;
};
FolderRights program_folder_rights(const std::optional<std::string>& updater_name,
                                   const std::optional<std::string>& reboot_file);

// `install` and `secure`: locks the program folder down (the credentials key file
// for SYSTEM and Administrators only).
platform::Status secure_program_folder();

}  // namespace zerlin::security
