/*
 * Checks the access rights of the program folder and of the files the service uses there, and can
 * have the platform secure the folder. The logged check and the returned report both build their
 * file list in `program_files` and pass it through `check`, so they judge by the same rules. They
 * differ in where the two script names come from: the settings file for the log, the caller for
 * the report.
 */
#include "service/program_folder_rights.h"

#include "logging/logger.h"
#include "notify/credentials.h"
#include "platform/driver_location.h"
#include "service/about.h"
#include "settings/configs.h"
#include "settings/store.h"

namespace zerlin::service {
namespace {

using settings::Document;

// A program's name as the run would take it: absent gives the run's fallback, a
// value that is not a text none (the run fails on it).
std::optional<std::string> program_name(const Document& config, const char* member, const char* fallback) {
  const Document* v = settings::find_member(config, {"service", member});
  if (!v) return fallback;
  // A number is not replaced by the fallback: `"updater_name": 5` gives nullopt, while a missing
  // member gives "updater.bat".
  if (!v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

security::FolderCheck check(const security::ProgramFiles& files) {
  return security::check_program_folder(files, platform::system_file_security());
}

}  // namespace

security::ProgramFiles program_files(const std::optional<std::string>& updater_name,
                                     const std::optional<std::string>& reboot_file) {
  security::ProgramFiles files;
  files.folder = current_path();
  files.library_name = platform::driver_library_name();
  files.settings_name = settings::config_name;
  // Nullopt becomes an empty name here, so from this point a value that is not a text and an empty
  // text look the same to the check.
  files.updater_name = updater_name.value_or("");
  files.reboot_file = reboot_file.value_or("");
  return files;
}

void log_program_folder_rights() {
  auto& log = logging::logger_service();
  try {
    // These names stand when no settings could be read, so the folder is still checked.
    std::optional<std::string> updater = "updater.bat", reboot = "reboot.bat";
    if (auto config = settings::read_config_file(current_path(), settings::config_name, Document(), false)) {
      updater = program_name(*config, "updater_name", "updater.bat");
      reboot = program_name(*config, "reboot_file", "reboot.bat");
    }
    const auto result = check(program_files(updater, reboot));
    if (const auto text = security::warning_text(result); !text.empty()) log.warning(text);
    if (const auto text = security::unreadable_text(result); !text.empty()) log.warning(text);
  } catch (...) {
    // Whatever the read or the check throws ends here as one log line; the caller goes on without
    // a result.
    log.error("Не удалось проверить права доступа к папке программы", logging::current_failure());
  }
}

FolderRights program_folder_rights(const std::optional<std::string>& updater_name,
                                   const std::optional<std::string>& reboot_file) {
  const auto files = program_files(updater_name, reboot_file);
  const auto result = check(files);
  return {security::report_lines(result), security::problem_text(result, files)};
}

std::string secure_program_folder() {
  const auto status = platform::secure_program_folder(current_path(), {notify::kKeyFile});
  // Empty text means success; a failure is told only by its message.
  return status.ok() ? std::string() : status.message();
}

}  // namespace zerlin::service
