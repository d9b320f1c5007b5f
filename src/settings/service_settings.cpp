/*
 * Builds the typed view of a settings document and reads the service's settings file, remembering
 * its last good content. Integer settings are rows of a table: for each row the view looks up the
 * path, applies the integer rule and stores the result through the row's slot; text members and
 * credentials go through small helpers that return a value or a reason. A successful read of
 * service.json replaces the remembered copy under a mutex. When a later read throws StoreError,
 * the tolerant reader logs it and hands out that copy instead.
 */
#include "settings/service_settings.h"

#include <cmath>
#include <mutex>

#include "base/program.h"
#include "logging/logger.h"
#include "platform/path.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::settings {

namespace {

// A fixed set, so the result does not depend on the locale as std::isspace does.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::int64_t> parse_whole_number(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Catches an empty or all-blank text and a lone sign, which would otherwise read as 0.
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With v at 922337203685477580 a
    // next digit of 7 still fits and gives INT64_MAX; an 8 lowers the limit to 922337203685477579
    // and is refused.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

// A null pointer means the member is absent, which lets the result of find_member be passed
// straight in.
std::int64_t to_int(const Document* value, std::int64_t fallback) {
  if (!value) return fallback;
  const Document& v = *value;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Must come before the integer test, which is true for unsigned numbers too; there a value above
  // INT64_MAX would turn negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? fallback : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    double d = std::trunc(v.get<double>());
    // Converting a double outside the target's range is undefined. The bound of 9.2e18 lies a
    // little inside the 64-bit limit of about 9.223e18.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return fallback;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) return parse_whole_number(v.get_ref<const std::string&>()).value_or(fallback);
  return fallback;
}

const Document* find_member(const Document& doc, std::initializer_list<std::string_view> path) {
  return find_member(doc, std::span<const std::string_view>(path.begin(), path.size()));
}

// Never inserts anything, unlike operator[]. The pointer refers into `doc` and is good only while
// `doc` lives unchanged. A member holding JSON null is found and gives a non-null pointer; an
// empty path gives the document itself.
const Document* find_member(const Document& doc, std::span<const std::string_view> path) {
  const Document* cur = &doc;
  for (auto key : path) {
    // Looking up a key in a text, number or array ends the search here as not found.
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::int64_t setting_int(const Document& doc, std::initializer_list<std::string_view> path,
                         std::int64_t fallback) {
  return to_int(find_member(doc, path), fallback);
}

std::string MemberPath::name() const {
  std::string name;
  for (auto step : steps()) {
    if (!name.empty()) name += '.';
    name += step;
  }
  return name;
}

void set_member(Document& doc, const MemberPath& path, Document value) {
  Document* cur = &doc;
  // operator[] adds a missing key as null, and the next step turns that null into an object. A
  // step of a wrong type can only be met before anything has been added, so a throw leaves the
  // document as it was.
  for (auto step : path.steps()) cur = &(*cur)[std::string(step)];
  *cur = std::move(value);
}

namespace {

// A text member as written; empty when absent or not a text.
std::string text_or_empty(const Document& config, const MemberPath& path) {
  // Absence and a wrong type look the same to the caller; members whose reader needs the
  // difference use the helpers that return Checked.
  const Document* v = find_member(config, path);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The result holds no value, so a caller that tests it like an optional sees it as empty and can
// then take the kind and the reason.
Checked<std::string> unusable(logging::FailureKind kind, std::string reason) {
  Checked<std::string> none;
  none.kind = kind;
  none.reason = std::move(reason);
  return none;
}

// A program's name: absent gives `absent`, a value that is not a text none.
Checked<std::string> program_name(const Document& config, const MemberPath& path, const char* absent) {
  const Document* v = find_member(config, path);
  // Absence is no error here: the result holds the fallback name and its reason stays empty.
  if (!v) return std::optional<std::string>(absent);
  if (!v->is_string()) return unusable(logging::FailureKind::type_error, path.name() + " is not a text");
  return std::optional<std::string>(v->get<std::string>());
}

// A text the log search cannot do without.
Checked<std::string> required_text(const Document& config, const MemberPath& path) {
  const Document* v = find_member(config, path);
  // The message for an absent member names the section itself and adds only the last step, so this
  // helper suits members of validation_fn alone.
  const std::string key(path.steps().back());
  if (!v) return unusable(logging::FailureKind::runtime_error, "validation_fn has no '" + key + "'");
  if (!v->is_string()) return unusable(logging::FailureKind::runtime_error, path.name() + " is not a text");
  return std::optional<std::string>(v->get<std::string>());
}

// A credential as stored; none when absent.
Checked<Document> credential(const Document& config, const MemberPath& path) {
  // Copies the stored value whatever its type, so the view does not depend on the document's
  // lifetime. A stored null counts as present.
  if (const Document* v = find_member(config, path)) return std::optional<Document>(*v);
  Checked<Document> none;
  none.kind = logging::FailureKind::key_error;
  // The reason is just the quoted key, for example 'chat_id', the way a KeyError prints.
  none.reason = "'" + std::string(path.steps().back()) + "'";
  return none;
}

// A file name that may be left out: absent, null or a text, else none.
Checked<std::string> optional_text(const Document& config, const MemberPath& path) {
  const Document* v = find_member(config, path);
  // Gives a present but empty text, so the caller can tell "not set" from a value of the wrong
  // type, which gives none.
  if (!v || v->is_null()) return std::optional<std::string>("");
  if (!v->is_string()) return unusable(logging::FailureKind::type_error, path.name() + " is not a text");
  return std::optional<std::string>(v->get<std::string>());
}

std::string no_note(const ServiceSettings&) { return {}; }

}  // namespace

namespace setting {
// clang-format off
const IntSetting updater_mode{member::updater_mode, fallback::updater_mode, no_note,
    [](ServiceSettings& s) -> std::int64_t& { return s.updater_mode; }};
// The note depends on the value read: for 0 or less it says that all rotated files are kept.
const IntSetting log_days{member::log_days, fallback::log_days,
    [](const ServiceSettings& s) -> std::string {
      return s.log_days <= 0 ? "rotated files kept per log: all" : "rotated files kept per log"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.log_days; }};
// The slot is the number as read, not the bool. The bool is worked out in service_settings once
// the table has been applied.
const IntSetting validation_enabled{member::validation_enabled, fallback::validation_enabled,
    [](const ServiceSettings&) -> std::string { return "validation runs only when 1"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.validation_switch; }};
// The slot keeps the number as written, even an unusable one. With interval 0 the view holds 0,
// cycle_hours() gives 12 and the note reads "below 1: taken as 12".
const IntSetting interval{member::interval, fallback::interval,
    [](const ServiceSettings& s) -> std::string {
      return s.interval_usable() ? "hours" : "below 1: taken as " + std::to_string(s.cycle_hours()); },
    [](ServiceSettings& s) -> std::int64_t& { return s.interval; }};
const IntSetting trigger_days{member::trigger_days, fallback::trigger_days,
    [](const ServiceSettings&) -> std::string { return "days"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.trigger_days; }};
const IntSetting delete_days{member::delete_days, fallback::delete_days,
    [](const ServiceSettings&) -> std::string { return "days"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.delete_days; }};
const IntSetting notification_enabled{member::notification_enabled, fallback::notification_enabled,
    [](const ServiceSettings&) -> std::string { return "sent only when 1"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.notification_switch; }};
const IntSetting encryption{member::encryption, fallback::encryption,
    [](const ServiceSettings&) -> std::string { return "0: plain values"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.encryption; }};
const IntSetting max_attempts{member::max_attempts, fallback::max_attempts, no_note,
    [](ServiceSettings& s) -> std::int64_t& { return s.max_attempts; }};
const IntSetting delay{member::delay, fallback::delay,
    [](const ServiceSettings&) -> std::string { return "seconds"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.delay; }};
const IntSetting outbox_days{member::outbox_days, fallback::outbox_days,
    [](const ServiceSettings&) -> std::string { return "days a notice without answer is kept; 0: none is kept"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.outbox_days; }};
// Also kept as written; the limits are applied in call_timeout_seconds(), where 0 becomes 120 and
// 100000 becomes 86400.
const IntSetting driver_call_timeout{member::driver_call_timeout, fallback::driver_call_timeout,
    [](const ServiceSettings&) -> std::string { return "seconds a driver call may take"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.driver_call_timeout; }};
const IntSetting fn_watch_enabled{member::fn_watch_enabled, FnWatchSettings::enabled_fallback,
    [](const ServiceSettings&) -> std::string { return "the watch runs only when 1"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.fn_watch_switch; }};
// The fallback is taken from a default-constructed FnWatchSettings, so the number is written once,
// in that struct. The other two watch limits do the same.
const IntSetting expiry_days{member::expiry_days, FnWatchSettings{}.expiry_days,
    [](const ServiceSettings&) -> std::string { return "days before the FN's validity ends"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.fn_watch.expiry_days; }};
const IntSetting unsent_days{member::unsent_days, FnWatchSettings{}.unsent_days,
    [](const ServiceSettings&) -> std::string { return "days a document may wait for the operator"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.fn_watch.unsent_days; }};
const IntSetting repeat_hours{member::repeat_hours, FnWatchSettings{}.repeat_hours,
    [](const ServiceSettings&) -> std::string { return "hours between two equal warnings; 0 or less: no limit"; },
    [](ServiceSettings& s) -> std::int64_t& { return s.fn_watch.repeat_hours; }};
// clang-format on
}  // namespace setting

// A setting defined above but left out of this list is never read from the document: the view
// would keep its initial value whatever the file says.
std::span<const IntSetting* const> int_settings() {
  static const IntSetting* const all[] = {
      &setting::updater_mode,  &setting::log_days,     &setting::validation_enabled, &setting::interval,
      &setting::trigger_days,  &setting::delete_days,  &setting::notification_enabled, &setting::encryption,
      &setting::max_attempts,  &setting::delay,        &setting::outbox_days,         &setting::driver_call_timeout,
      &setting::fn_watch_enabled, &setting::expiry_days, &setting::unsent_days,       &setting::repeat_hours,
  };
  return all;
}

// Everything is copied out of `config`, which may change or go afterwards. The order matters in
// one place: the three switches are compared with 1 only after the loop has filled them.
ServiceSettings service_settings(const Document& config) {
  ServiceSettings s;
  for (const IntSetting* row : int_settings())
    row->slot(s) = to_int(find_member(config, row->path), row->fallback);
  // Only 1 turns a switch on. After the integer rule true, "1" and 1.5 count as 1, while 2 and -1
  // leave it off.
  s.validation_enabled = s.validation_switch == 1;
  s.notification_enabled = s.notification_switch == 1;
  s.fn_watch.enabled = s.fn_watch_switch == 1;

  s.updater_name = program_name(config, member::updater_name, fallback::updater_name);
  s.reboot_file = program_name(config, member::reboot_file, fallback::reboot_file);
  s.log_level = text_or_empty(config, member::log_level);

  // Copied with its type unchanged. When absent, the default text from the struct stays; a stored
  // null replaces it.
  if (const Document* target = find_member(config, member::target_time)) s.target_time = *target;
  // These four do not stop the view from being built; each keeps its own reason until a reader
  // needs the value.
  s.logs_mask_name = required_text(config, member::logs_mask_name);
  s.logs_dir = required_text(config, member::logs_dir);
  s.serial_key = required_text(config, member::serial_key);
  s.fn_key = required_text(config, member::fn_key);

  s.api_url = text_or_empty(config, member::api_url);
  s.ca_file = text_or_empty(config, member::ca_file);
  s.bot_token = credential(config, member::bot_token);
  s.chat_id = credential(config, member::chat_id);
  // Left as null when absent, so an absent proxy and a stored null look the same to the reader.
  if (const Document* proxy = find_member(config, member::proxy)) s.proxy = *proxy;
  s.proxy_ca_file = optional_text(config, member::proxy_ca_file);

  s.textfile_dir = text_or_empty(config, member::textfile_dir);
  return s;
}

namespace {

// `mu` guards both other members, which are set together, so the content always belongs to the
// path beside it.
struct LastGood {
  std::mutex mu;
  std::string path;  // of the file it was read from
  std::optional<Document> config;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
LastGood& last_good() {
  static LastGood g;
  return g;
}

}  // namespace

std::string service_json_path() { return platform::join_path(program_folder(), config_name); }

Document read_service_json() { return read_service_json(config_name); }

// A StoreError leaves before the remembered copy is touched, so a failed read keeps the earlier
// content. Defaults returned for a missing or malformed file count as a good read and are
// remembered.
Document read_service_json(const std::string& name) {
  // With `create` the store never answers nullopt: a missing or malformed file gives
  // the defaults it has just written.
  Document config = read_config_file(program_folder(), name, service_data(), true).value_or(service_data());
  // Another file's content never stands in for service.json's.
  if (name != config_name) return config;
  // Locked only after the file has been read, so readers of the remembered copy do not wait for
  // the disk.
  LastGood& g = last_good();
  std::lock_guard lock(g.mu);
  g.path = service_json_path();
  g.config = config;
  return config;
}

// Returns a copy made while the lock is held; the caller may change it without affecting the next
// one.
std::optional<Document> last_good_service_json() {
  LastGood& g = last_good();
  std::lock_guard lock(g.mu);
  // Content remembered for another path is not handed out. Before the first good read the stored
  // path is empty, and the result is nullopt.
  if (g.path != service_json_path()) return std::nullopt;
  return g.config;
}

void log_unreadable(const std::string& path, const std::string& reason) {
  logging::logger_service().error("Не удалось прочитать файл '" + path + "'",
                                  logging::failure(logging::FailureKind::os_error, reason));
}

// Only StoreError is handled; any other exception reaches the caller. The read has released the
// lock by the time the handler takes it again, so the two calls cannot block each other.
std::optional<Document> read_service_json_or_last_good() {
  try {
    return read_service_json();
  } catch (const StoreError& e) {
    log_unreadable(service_json_path(), e.what());
    return last_good_service_json();
  }
}

}  // namespace zerlin::settings
