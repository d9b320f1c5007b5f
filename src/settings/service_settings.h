#pragma once
// The typed view of service.json that every room and diagnose read: each member by
// the one integer rule (or as text), each fallback written once, here. The view is
// built from a document the caller has read; it reads no file and keeps nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "settings/fn_watch.h"
#include "settings/json_text.h"

namespace zerlin::settings {

// What each setting reads as when it is absent or cannot be read. The default
// document of a new service.json holds the same values.
namespace fallback {
inline constexpr std::int64_t updater_mode = 1;
inline constexpr const char* updater_name = "updater.bat";
inline constexpr const char* reboot_file = "reboot.bat";
inline constexpr std::int64_t log_days = 7;
inline constexpr std::int64_t validation_enabled = 1;
inline constexpr std::int64_t interval = 12;
inline constexpr std::int64_t trigger_days = 3;
inline constexpr const char* target_time = "05:30";
inline constexpr std::int64_t delete_days = 21;
inline constexpr std::int64_t notification_enabled = 0;
inline constexpr std::int64_t encryption = 1;
inline constexpr std::int64_t max_attempts = 5;
inline constexpr std::int64_t delay = 10;
inline constexpr std::int64_t outbox_days = 0;
inline constexpr const char* api_url = "https://api.telegram.org";
// connect.json's pause before a TCP/IP register, in seconds.
inline constexpr std::int64_t timeout_to_ip_port = 15;
// Seconds one call of the cash-register driver may take before its host is ended.
// Not in the default document: a new service.json stays as it always was.
inline constexpr std::int64_t driver_call_timeout = 120;
}  // namespace fallback

struct ServiceSettings {
  // service
  std::int64_t updater_mode = fallback::updater_mode;
  // A program's name: absent gives the fallback; a value that is not a text gives
  // none, and the run fails when it needs it.
  std::optional<std::string> updater_name = fallback::updater_name;
  std::optional<std::string> reboot_file = fallback::reboot_file;
  std::int64_t log_days = fallback::log_days;
  // The level's text; empty when absent or not a text (the logger then keeps info).
  std::string log_level;

  // validation_fn
  bool validation_enabled = true;  // reads as 1
  std::int64_t interval = fallback::interval;  // as written; see cycle_hours()
  std::int64_t trigger_days = fallback::trigger_days;
  std::int64_t delete_days = fallback::delete_days;
  // As stored: the reboot delay is worked out (and a wrong value reported) by its reader.
  Document target_time = fallback::target_time;

  // notification
  bool notification_enabled = false;  // reads as 1
  std::int64_t encryption = fallback::encryption;
  std::int64_t max_attempts = fallback::max_attempts;
  std::int64_t delay = fallback::delay;  // seconds before the second attempt, doubled after each
  std::int64_t outbox_days = fallback::outbox_days;  // 0 or less: no notice is kept
  std::string api_url;  // as written; empty when absent or not a text (then fallback::api_url)
  std::string ca_file;  // empty when absent or not a text: the system's trusted roots

  // metrics: the monitoring file's folder as written; empty when absent or not a text.
  std::string textfile_dir;

  FnWatchSettings fn_watch;

  // driver: as written; see call_timeout_seconds().
  std::int64_t driver_call_timeout = fallback::driver_call_timeout;

  // A call timeout below 1 second would end every host at its first call; one
  // beyond a day is a day.
  [[nodiscard]] std::int64_t call_timeout_seconds() const {
    if (driver_call_timeout < 1) return fallback::driver_call_timeout;
    return driver_call_timeout < kLongestCallTimeout ? driver_call_timeout : kLongestCallTimeout;
  }
  static constexpr std::int64_t kLongestCallTimeout = 24 * 60 * 60;

  // The hours between two validation cycles: an interval below 1 would make them
  // follow each other at once, so it is taken as the fallback.
  [[nodiscard]] std::int64_t cycle_hours() const { return interval_usable() ? interval : fallback::interval; }
  [[nodiscard]] bool interval_usable() const { return interval >= 1; }
};

// The view of `config`. Never throws: a member of the wrong type reads as its fallback.
ServiceSettings service_settings(const Document& config);

// Where service.json is: in the program folder.
std::string service_json_path();

// service.json as the service reads it: a missing or malformed file is replaced by
// the default document, which is then returned. Throws StoreError (settings/store.h)
// for any other failure to read it.
Document read_service_json();

// For the readers that the run goes on without (the FN watch's switch, the
// monitoring file): service.json as read_service_json reads it; when it exists and
// cannot be read, one ERROR line naming the file and the system's reason, and the
// content that the last good read of this run gave (nullopt before any). The next
// call reads the file again.
std::optional<Document> read_service_json_or_last_good();
// The content of the last good read of service.json in this run, if any.
std::optional<Document> last_good_service_json();
// One ERROR line for a file of the program folder that exists and cannot be read:
// "Не удалось прочитать файл '{path}'" with the system's reason.
void log_unreadable(const std::string& path, const std::string& reason);

}  // namespace zerlin::settings
