#include "settings/service_settings.h"

#include <mutex>

#include "base/program.h"
#include "logging/logger.h"
#include "platform/path.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::settings {

namespace {

// A text member as written; empty when absent or not a text.
std::string text_or_empty(const Document& config, std::initializer_list<std::string_view> path) {
  const Document* v = find_member(config, path);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A program's name: absent gives `absent`, a value that is not a text none.
std::optional<std::string> program_name(const Document& config, const char* member, const char* absent) {
  const Document* v = find_member(config, {"service", member});
  if (!v) return absent;
  if (!v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

ServiceSettings service_settings(const Document& config) {
  ServiceSettings s;
  s.updater_mode = setting_int(config, {"service", "updater_mode"}, fallback::updater_mode);
  s.updater_name = program_name(config, "updater_name", fallback::updater_name);
  s.reboot_file = program_name(config, "reboot_file", fallback::reboot_file);
  s.log_days = setting_int(config, {"service", "log_days"}, fallback::log_days);
  s.log_level = text_or_empty(config, {"service", "log_level"});

  s.validation_enabled = setting_int(config, {"validation_fn", "enabled"}, fallback::validation_enabled) == 1;
  s.interval = setting_int(config, {"validation_fn", "interval"}, fallback::interval);
  s.trigger_days = setting_int(config, {"validation_fn", "trigger_days"}, fallback::trigger_days);
  s.delete_days = setting_int(config, {"validation_fn", "delete_days"}, fallback::delete_days);
  if (const Document* target = find_member(config, {"validation_fn", "target_time"})) s.target_time = *target;

  s.notification_enabled = setting_int(config, {"notification", "enabled"}, fallback::notification_enabled) == 1;
  s.encryption = setting_int(config, {"notification", "authentication", "encryption"}, fallback::encryption);
  s.max_attempts = setting_int(config, {"notification", "max_attempts"}, fallback::max_attempts);
  s.delay = setting_int(config, {"notification", "delay"}, fallback::delay);
  s.outbox_days = setting_int(config, {"notification", "outbox_days"}, fallback::outbox_days);
  s.api_url = text_or_empty(config, {"notification", "api_url"});
  s.ca_file = text_or_empty(config, {"notification", "ca_file"});
  s.driver_call_timeout = setting_int(config, {"driver", "call_timeout"}, fallback::driver_call_timeout);

  s.textfile_dir = text_or_empty(config, {"metrics", "textfile_dir"});
  s.fn_watch = fn_watch_settings(config);
  return s;
}

namespace {

struct LastGood {
  std::mutex mu;
  std::string path;  // of the file it was read from
  std::optional<Document> config;
};

LastGood& last_good() {
  static LastGood g;
  return g;
}

}  // namespace

std::string service_json_path() { return platform::join_path(program_folder(), config_name); }

Document read_service_json() {
  // With `create` the store never answers nullopt: a missing or malformed file gives
  // the defaults it has just written.
  Document config = read_config_file(program_folder(), config_name, service_data(), true).value_or(service_data());
  LastGood& g = last_good();
  std::lock_guard lock(g.mu);
  g.path = service_json_path();
  g.config = config;
  return config;
}

std::optional<Document> last_good_service_json() {
  LastGood& g = last_good();
  std::lock_guard lock(g.mu);
  if (g.path != service_json_path()) return std::nullopt;
  return g.config;
}

void log_unreadable(const std::string& path, const std::string& reason) {
  logging::logger_service().error("Не удалось прочитать файл '" + path + "'",
                                  logging::failure(logging::FailureKind::os_error, reason));
}

std::optional<Document> read_service_json_or_last_good() {
  try {
    return read_service_json();
  } catch (const StoreError& e) {
    log_unreadable(service_json_path(), e.what());
    return last_good_service_json();
  }
}

}  // namespace zerlin::settings
