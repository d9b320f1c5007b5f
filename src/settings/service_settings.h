#pragma once
// The typed view of service.json that every room and diagnose read: each member by
// the one integer rule (or as text), its path and fallback written once, here. The
// view is built from a document the caller has read (the file, or the validation
// loop's working copy); it reads no file and keeps nothing.
#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "logging/failure.h"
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

// The integer rule and member lookup, for every document the service reads.

// The one rule for numeric settings: a whole number as itself, true/false as 1/0,
// a fraction cut toward zero, a text holding a signed decimal whole number (blanks
// around it allowed) as that number; anything else gives `fallback`.
std::int64_t to_int(const Document* value, std::int64_t fallback);

// The text part of that rule: a signed decimal whole number, blanks around it
// allowed; nullopt for anything else or a number beyond 64 bits.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// The member at `path` (each step an object member), or nullptr when a step is
// missing or not an object.
const Document* find_member(const Document& doc, std::initializer_list<std::string_view> path);
const Document* find_member(const Document& doc, std::span<const std::string_view> path);

// to_int of the member at `path`.
std::int64_t setting_int(const Document& doc, std::initializer_list<std::string_view> path,
                         std::int64_t fallback);

// `v` in a narrower type: beyond its range, the nearest end of the range. A plain
// cast would keep the low bits (4294967297 days as 1).
template <std::integral T>
constexpr T clamped_to(std::int64_t v) {
  if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// setting_int for a setting held in a narrower type: clamped, never wrapped.
template <std::integral T>
T setting_int_as(const Document& doc, std::initializer_list<std::string_view> path, T fallback) {
  return clamped_to<T>(setting_int(doc, path, static_cast<std::int64_t>(fallback)));
}

// Where a member of service.json is: one to three object members deep.
class MemberPath {
 public:
  constexpr MemberPath(std::string_view a, std::string_view b = {}, std::string_view c = {})
      : steps_{a, b, c}, size_(c.empty() ? (b.empty() ? 1 : 2) : 3) {}
  [[nodiscard]] constexpr std::span<const std::string_view> steps() const { return {steps_.data(), size_}; }
  // "a.b.c", as messages name it.
  [[nodiscard]] std::string name() const;

 private:
  std::array<std::string_view, 3> steps_;
  std::size_t size_;
};

inline const Document* find_member(const Document& doc, const MemberPath& path) {
  return find_member(doc, path.steps());
}

// `value` into the member at `path`, as `doc[a][b] = value` does: a missing or null
// step becomes an object; a step of another type throws the JSON library's type_error.
void set_member(Document& doc, const MemberPath& path, Document value);

// The members of service.json.
namespace member {
inline constexpr MemberPath service{"service"};
inline constexpr MemberPath updater_mode{"service", "updater_mode"};
inline constexpr MemberPath updater_name{"service", "updater_name"};
inline constexpr MemberPath reboot_file{"service", "reboot_file"};
inline constexpr MemberPath log_level{"service", "log_level"};
inline constexpr MemberPath log_days{"service", "log_days"};

inline constexpr MemberPath validation_fn{"validation_fn"};
inline constexpr MemberPath validation_enabled{"validation_fn", "enabled"};
inline constexpr MemberPath interval{"validation_fn", "interval"};
inline constexpr MemberPath trigger_days{"validation_fn", "trigger_days"};
inline constexpr MemberPath target_time{"validation_fn", "target_time"};
inline constexpr MemberPath delete_days{"validation_fn", "delete_days"};
inline constexpr MemberPath logs_mask_name{"validation_fn", "logs_mask_name"};
inline constexpr MemberPath logs_dir{"validation_fn", "logs_dir"};
inline constexpr MemberPath serial_key{"validation_fn", "serialNumber_key"};
inline constexpr MemberPath fn_key{"validation_fn", "fnNumber_key"};

inline constexpr MemberPath notification_enabled{"notification", "enabled"};
inline constexpr MemberPath encryption{"notification", "authentication", "encryption"};
inline constexpr MemberPath bot_token{"notification", "authentication", "bot_token"};
inline constexpr MemberPath chat_id{"notification", "authentication", "chat_id"};
inline constexpr MemberPath max_attempts{"notification", "max_attempts"};
inline constexpr MemberPath delay{"notification", "delay"};
inline constexpr MemberPath outbox_days{"notification", "outbox_days"};
inline constexpr MemberPath api_url{"notification", "api_url"};
inline constexpr MemberPath ca_file{"notification", "ca_file"};
inline constexpr MemberPath proxy{"notification", "proxy"};
inline constexpr MemberPath proxy_ca_file{"notification", "proxy_ca_file"};

inline constexpr MemberPath metrics{"metrics"};
inline constexpr MemberPath textfile_dir{"metrics", "textfile_dir"};

inline constexpr MemberPath driver_call_timeout{"driver", "call_timeout"};

inline constexpr MemberPath fiscals{"fiscals"};

inline constexpr MemberPath fn_watch_enabled{"fn_watch", "enabled"};
inline constexpr MemberPath expiry_days{"fn_watch", "expiry_days"};
inline constexpr MemberPath unsent_days{"fn_watch", "unsent_days"};
inline constexpr MemberPath repeat_hours{"fn_watch", "repeat_hours"};
}  // namespace member

// A setting that its reader may find unusable: the value, or none with the kind
// and the text of the reason, which the reader logs or throws as its room says.
template <class T>
struct Checked : std::optional<T> {
  using std::optional<T>::optional;
  using std::optional<T>::operator=;
  Checked(const std::optional<T>& v) : std::optional<T>(v) {}  // NOLINT
  logging::FailureKind kind = logging::FailureKind::runtime_error;
  std::string reason;  // empty while there is a value
};

struct ServiceSettings {
  // service
  std::int64_t updater_mode = fallback::updater_mode;
  // A program's name: absent gives the fallback; a value that is not a text gives
  // none with the reason (a TypeError), and the run fails when it needs it.
  Checked<std::string> updater_name = std::optional<std::string>(fallback::updater_name);
  Checked<std::string> reboot_file = std::optional<std::string>(fallback::reboot_file);
  std::int64_t log_days = fallback::log_days;
  // The level's text; empty when absent or not a text (the logger then keeps info).
  std::string log_level;

  // validation_fn
  std::int64_t validation_switch = fallback::validation_enabled;  // as read
  bool validation_enabled = true;  // reads as 1
  std::int64_t interval = fallback::interval;  // as written; see cycle_hours()
  std::int64_t trigger_days = fallback::trigger_days;
  std::int64_t delete_days = fallback::delete_days;
  // As stored: the reboot delay is worked out (and a wrong value reported) by its reader.
  Document target_time = fallback::target_time;
  // What the log search needs, each required: none, with a RuntimeError's reason,
  // when it is absent or not a text.
  Checked<std::string> logs_mask_name, logs_dir, serial_key, fn_key;

  // notification
  std::int64_t notification_switch = fallback::notification_enabled;  // as read
  bool notification_enabled = false;  // reads as 1
  std::int64_t encryption = fallback::encryption;
  std::int64_t max_attempts = fallback::max_attempts;
  std::int64_t delay = fallback::delay;  // seconds before the second attempt, doubled after each
  std::int64_t outbox_days = fallback::outbox_days;  // 0 or less: no notice is kept
  std::string api_url;  // as written; empty when absent or not a text (then fallback::api_url)
  std::string ca_file;  // empty when absent or not a text: the system's trusted roots
  // The bot's credentials as stored (encrypted or plain, by `encryption`); none, with
  // a KeyError's reason, when absent.
  Checked<Document> bot_token, chat_id;
  // As stored (null when absent): the notifier's proxy rule reads it and says why a
  // value is refused.
  Document proxy;
  // The proxy's CA file as written; empty when absent, null or empty (the system's
  // trusted roots); none, with the reason, when it is not a text.
  Checked<std::string> proxy_ca_file;

  // metrics: the monitoring file's folder as written; empty when absent or not a text.
  std::string textfile_dir;

  std::int64_t fn_watch_switch = FnWatchSettings::enabled_fallback;  // as read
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

// The view of `config`, any service.json document. Never throws: a member of the
// wrong type reads as its fallback, or as none with the reason.
ServiceSettings service_settings(const Document& config);

// One integer setting: where it is, what it reads as when absent or unreadable,
// what diagnose says after its value, and where the view keeps what it reads as.
struct IntSetting {
  MemberPath path;
  std::int64_t fallback;
  std::string (*note)(const ServiceSettings& view);
  std::int64_t& (*slot)(ServiceSettings& view);

  // What the view reads it as.
  [[nodiscard]] std::int64_t reads_as(const ServiceSettings& view) const {
    return slot(const_cast<ServiceSettings&>(view));
  }
};

// Every integer setting of service.json, each once; the view is built from them.
namespace setting {
extern const IntSetting updater_mode, log_days;
extern const IntSetting validation_enabled, interval, trigger_days, delete_days;
extern const IntSetting notification_enabled, encryption, max_attempts, delay, outbox_days;
extern const IntSetting driver_call_timeout;
extern const IntSetting fn_watch_enabled, expiry_days, unsent_days, repeat_hours;
}  // namespace setting
std::span<const IntSetting* const> int_settings();

// Where service.json is: in the program folder.
std::string service_json_path();

// service.json as the service reads it: a missing or malformed file is replaced by
// the default document, which is then returned. Throws StoreError (settings/store.h)
// for any other failure to read it.
Document read_service_json();
// The same for the settings file `name` in the program folder (config_name is
// service.json itself).
Document read_service_json(const std::string& name);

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
