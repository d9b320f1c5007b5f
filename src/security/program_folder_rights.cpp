/*
 * Applies the folder check to this installation, joining the real program folder, the fixed file
 * names and the configured program names with the system's security reader.
 * log_program_folder_rights takes the names from the settings file itself and writes warnings to
 * the service log, while program_folder_rights is given them by its caller and returns text for
 * display. Both go through program_files and check, so they look at the same kinds of path.
 */
#include "security/program_folder_rights.h"

#include "logging/logger.h"
#include "notify/credentials.h"
#include "platform/driver_location.h"
#include "base/program.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::security {
namespace {

using settings::Document;

FolderCheck check(const ProgramFiles& files) {
  return check_program_folder(files, platform::system_file_security());
}

}  // namespace

ProgramFiles program_files(const std::optional<std::string>& updater_name,
                                     const std::optional<std::string>& reboot_file) {
  ProgramFiles files;
  files.folder = program_folder();
  files.library_name = platform::driver_library_name();
  files.settings_name = settings::config_name;
  // A name that is not configured becomes empty, which check_program_folder takes as nothing to
  // look at.
  files.updater_name = updater_name.value_or("");
  files.reboot_file = reboot_file.value_or("");
  return files;
}

void log_program_folder_rights() {
  // Taken before the try block so that the handler can log through it. A failure while reading
  // settings or rights ends as a log entry and does not reach the caller.
  auto& log = logging::logger_service();
  try {
    // The program names as the run would take them; a file that is missing or
    // malformed gives their fallbacks (and is not replaced here).
    settings::ServiceSettings names;
    if (auto config = settings::read_config_file(program_folder(), settings::config_name, Document(), false))
      names = settings::service_settings(*config);
    const auto result = check(program_files(names.updater_name, names.reboot_file));
    // The two warnings are independent: one run may find writable paths and also fail to read
    // others, and then both are logged.
    if (const auto text = warning_text(result); !text.empty()) log.warning(text);
    if (const auto text = unreadable_text(result); !text.empty()) log.warning(text);
  } catch (...) {
    log.error("Не удалось проверить права доступа к папке программы", logging::current_failure());
  }
}

FolderRights program_folder_rights(const std::optional<std::string>& updater_name,
                                   const std::optional<std::string>& reboot_file) {
  // The same `files` goes to the check and to problem_text, which needs its folder and style to
  // tell inside from outside and to choose the form of the fix.
  const auto files = program_files(updater_name, reboot_file);
  const auto result = check(files);
  return {report_lines(result), problem_text(result, files)};
}

platform::Status secure_program_folder() {
  return platform::secure_program_folder(program_folder(), {notify::kKeyFile});
}

}  // namespace zerlin::security
