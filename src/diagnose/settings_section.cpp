/*
 * Prints service.json and connect.json setting by setting and gathers what the later sections
 * need. service_json builds the service's view first, then passes one ServiceJson through the
 * member functions, which print, raise problems and fill in the program names, log keys and
 * fiscals entries. connect_settings does the same for the two device slots and decides whether
 * auto-detect mode applies. Many findings are problems only when the feature that needs them,
 * validation or notification, is switched on.
 */
#include "diagnose/sections.h"

#include "base/program.h"
#include "base/url_password.h"
#include "collector/plan.h"
#include "logging/logger.h"
#include "metrics/textfile.h"
#include "notify/proxy.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "validation/loop.h"

// The settings files, member by member, as the service reads them.

namespace zerlin::diagnose {

namespace {

const char* mode_meaning(std::int64_t mode) {
  switch (mode) {
    case 1: return "collect, launch the updater, validate";
    case 2: return "collect, write 333, launch the updater, end";
    case 333: return "write 2, validate only (a cycle that confirms a register writes 333 again before the updater)";
    default: return "collect, then stop";
  }
}

// Numbers are compared as double, so 1 and 1.0 are both COM, and true acts as 1. Any other kind or
// number means USB in slot 0 and an unused slot 1. connect_settings tests these texts, the "auto"
// prefix and the exact "not used", so rewording them changes its decisions.
const char* slot_kind(const Document& type, int slot) {
  if (!type.is_number() && !type.is_boolean()) return slot == 0 ? "USB" : "not used";
  const double n = type.is_boolean() ? (type.get<bool>() ? 1 : 0) : type.get<double>();
  if (n == 0) return slot == 0 ? "auto-detect every ATOL serial port" : "not used";
  if (n == 1) return "COM";
  if (n == 2) return "TCP/IP";
  return slot == 0 ? "USB" : "not used";
}

namespace member = settings::member;
namespace setting = settings::setting;

// The `service` members: run mode, the programs it launches, the logs.
void service_members(Report& r, const Document& d, ServiceJson& s) {
  if (!settings::find_member(d, member::service)) r.problem("service.json has no 'service' section");
  const std::int64_t mode = int_setting(r, d, setting::updater_mode, s.view);
  r.line("  run mode " + std::to_string(mode) + ": " + mode_meaning(mode));
  s.updater_name = text_setting(r, d, member::updater_name, settings::fallback::updater_name, true);
  // An empty name leaves the folder alone in the path: a folder is no program.
  if (s.updater_name && s.updater_name->empty())
    r.problem("service.updater_name is empty: it names the updater folder itself, not a program");
  // An absent name takes the fallback, so a missing-name problem cannot arise here; the empty name
  // checked next is a text and passes through as it stands.
  s.reboot_file = text_setting(r, d, member::reboot_file, settings::fallback::reboot_file, true);
  if (s.reboot_file && s.reboot_file->empty() && s.view.validation_enabled)
    r.problem("service.reboot_file is empty: it names the program folder itself, not a script");
  const Document* level = settings::find_member(d, member::log_level);
  std::optional<logging::Level> parsed;
  // The level stays unparsed both when the member is absent and when its text is unknown; the line
  // shows info for either, but only a member that is present raises a problem.
  if (is_text(level)) parsed = logging::parse_level(text(level));
  r.line(member::log_level.name() + " = " + raw(level) + " -> " +
         logging::level_name(parsed.value_or(logging::Level::info)) + (parsed ? "" : " (fallback)"));
  if (level && !parsed)
    r.problem("service.log_level = " + raw(level) + " is not debug, info, warning, error or critical: the logs use info");
  // The logs hold the count in 32 bits: a larger number acts as the largest they hold.
  const int held = settings::clamped_to<int>(s.view.log_days);
  // A count such as 5000000000 is held as 2147483647, too many files ever to reach, hence "in
  // effect all"; one far below zero clamps to a negative number, which keeps all of them. The
  // usual int_setting line is skipped because it would show the unclamped number.
  if (held != s.view.log_days) {
    r.line(member::log_days.name() + " = " + raw(settings::find_member(d, member::log_days)) + " -> reads as " +
           std::to_string(held) + " (clamped to the 32-bit range); rotated files kept per log" +
           (held <= 0 ? ": all" : ": in effect all"));
  } else {
    int_setting(r, d, setting::log_days, s.view);
  }
}

// The `validation_fn` members: whether and how often it runs, and what it looks for.
void validation_members(Report& r, const Document& d, ServiceJson& s) {
  int_setting(r, d, setting::validation_enabled, s.view);
  const bool validation = s.view.validation_enabled;
  if (validation && !settings::find_member(d, member::validation_fn))
    r.problem("service.json has no 'validation_fn' section (the validation loop cannot start)");
  int_setting(r, d, setting::interval, s.view);
  int_setting(r, d, setting::trigger_days, s.view);
  const Document* target = settings::find_member(d, member::target_time);
  // The delay is in seconds: 7500 gives 7500 / 3600 = 2 hours and 7500 % 3600 / 60 = 5 minutes,
  // printed as "2h5m". No value means the text is not a time of day.
  const auto delay = validation::get_seconds_until_next_time(s.view.target_time);
  r.line(member::target_time.name() + " = " + raw(target) +
         (delay ? " -> a reboot " + std::to_string(*delay / 3600) + "h" +
                      std::to_string(*delay % 3600 / 60) + "m after a mismatch found now"
                : " -> not a time of day HH:MM"));
  if (!delay && validation) r.problem("validation_fn.target_time is not a time HH:MM (the service would stop at start)");
  int_setting(r, d, setting::delete_days, s.view);
  // These four have no fallback, so an absent one is a problem when validation is on and just a
  // printed line when it is off.
  s.logs_mask_name = text_setting(r, d, member::logs_mask_name, std::nullopt, validation);
  s.logs_dir = text_setting(r, d, member::logs_dir, std::nullopt, validation);
  s.serial_key = text_setting(r, d, member::serial_key, std::nullopt, validation);
  s.fn_key = text_setting(r, d, member::fn_key, std::nullopt, validation);
}

// The `notification` members: the switch, the bot's credentials (masked), attempts,
// the API's address, the proxy and the CA file.
void notification_members(Report& r, const Document& d, ServiceJson& s) {
  int_setting(r, d, setting::notification_enabled, s.view);
  int_setting(r, d, setting::encryption, s.view);
  const bool notification = s.view.notification_enabled;
  const Document* token = s.view.bot_token ? &*s.view.bot_token : nullptr;
  const Document* chat = s.view.chat_id ? &*s.view.chat_id : nullptr;
  // A token of another kind than text, such as a number, counts as set; null and the empty text do
  // not. The value itself must not reach the report, so only its state is printed.
  const bool token_set = token && !token->is_null() && !(token->is_string() && token->get_ref<const std::string&>().empty());
  r.line(member::bot_token.name() + ": " + (!token ? "(absent)" : token_set ? "set (masked)" : "empty"));
  r.line(member::chat_id.name() + " = " + raw(chat));
  if (notification && !token_set) r.problem("notifications are on but bot_token is not set");
  // Unlike the token, the chat id is shown in full above; null and the empty text count as not set
  // here too.
  if (notification && (!chat || chat->is_null() || (chat->is_string() && text(chat).empty())))
    r.problem("notifications are on but chat_id is not set");
  int_setting(r, d, setting::max_attempts, s.view);
  int_setting(r, d, setting::delay, s.view);
  // Credentials in an address are masked as in the log's error lines.
  const std::string api_name = member::api_url.name();
  // A text address is printed here rather than by text_setting, which would show it with its
  // password. Only the absent case is left to text_setting, where the fallback is all there is to
  // print.
  if (const Document* api = settings::find_member(d, member::api_url); is_text(api)) {
    const Document shown = mask_url_password(text(api), settings::kTokenMask);
    r.line(api_name + " = " + raw(&shown));
    if (text(api).rfind("https://", 0) != 0)
      r.problem("notification.api_url does not start with https://: nothing is sent");
  } else if (api) {
    r.line(api_name + " = " + raw(api) + " -> \"" + settings::fallback::api_url + "\" (fallback)");
    r.problem("notification.api_url is not a text: the service uses " + std::string(settings::fallback::api_url));
  } else {
    text_setting(r, d, member::api_url, settings::fallback::api_url, false);
  }
  const Document* proxy = settings::find_member(d, member::proxy);
  const std::string proxy_name = member::proxy.name();
  bool https_proxy = false;
  // Absent, null and empty all mean no proxy, and none of them is a problem.
  if (!proxy || proxy->is_null() || (is_text(proxy) && text(proxy).empty())) {
    r.line(proxy_name + " = " + raw(proxy) + " -> a direct connection (the environment's proxy is not used)");
  } else if (is_text(proxy)) {
    const Document shown = mask_url_password(text(proxy), settings::kTokenMask);
    std::string error;
    auto parsed = notify::parse_proxy_url(text(proxy), &error);
    // A proxy address can parse and still be unusable in this build. Dropping the result before
    // https_proxy is set makes it count as refused, so the CA file below is not demanded for a
    // proxy that cannot be used.
    if (parsed && parsed->url.starts_with("https:") && !notify::tls_to_proxy_supported()) {
      parsed.reset();
      error = "this build's TLS library cannot connect to a proxy over TLS: use http:// or socks5h://";
    }
    https_proxy = parsed && parsed->url.starts_with("https:");
    r.line(proxy_name + " = " + raw(&shown) + (parsed ? "" : " -> refused: " + error));
    if (!parsed) r.problem("notification.proxy is not a usable proxy address (" + error + "): nothing is sent");
  } else {
    // An object or a list may hold a password anywhere: only its kind is shown.
    r.line(proxy_name + " = (" + proxy->type_name() + ")");
    r.problem("notification.proxy is not a text: nothing is sent");
  }
  const Document* proxy_ca = settings::find_member(d, member::proxy_ca_file);
  const std::string proxy_ca_name = member::proxy_ca_file.name();
  // The view's value has three states: a file name, an empty text for the system's roots, and no
  // value, whose reason is reported as a problem in the other branch.
  if (s.view.proxy_ca_file && !s.view.proxy_ca_file->empty()) {
    const std::string path = platform::join_path(program_folder(), *s.view.proxy_ca_file);
    const bool present = exists(path);
    r.line(proxy_ca_name + " = " + raw(proxy_ca) + " (" + path + (present ? ", present)" : ", missing)") +
           (https_proxy ? "" : "; not used: the proxy is not https://"));
    if (https_proxy && !present) r.problem("the proxy's CA file " + path + " is missing");
  } else {
    r.line(proxy_ca_name + " = " + raw(proxy_ca) + " -> the system's trusted roots");
    if (!s.view.proxy_ca_file) r.problem(s.view.proxy_ca_file.reason);
  }
  const Document* ca = settings::find_member(d, member::ca_file);
  // Unlike the proxy's CA file, this one is required as soon as notifications are on, whatever the
  // proxy.
  if (!s.view.ca_file.empty()) {
    const std::string ca_path = platform::join_path(program_folder(), s.view.ca_file);
    r.line(member::ca_file.name() + " = " + raw(ca) + " (" + ca_path + (exists(ca_path) ? ", present)" : ", missing)"));
    if (notification && !exists(ca_path)) r.problem("the CA file " + ca_path + " is missing");
  } else {
    r.line(member::ca_file.name() + " = " + raw(ca) + " -> the system's trusted roots");
  }
}

// The monitoring file's folder, read at start.
void metrics_member(Report& r, const Document& d, ServiceJson& s) {
  const Document* dir = settings::find_member(d, member::textfile_dir);
  const std::string name = member::textfile_dir.name();
  // The view gives an empty folder for a member of the wrong kind as well as for an unset one, so
  // the raw member is looked at again to report only the former.
  if (s.view.textfile_dir.empty()) {
    r.line(name + " = " + raw(dir) + " -> off: no monitoring file");
    if (dir && !dir->is_null() && !is_text(dir)) r.problem("metrics.textfile_dir is not a text: no monitoring file");
    return;
  }
  const std::string folder = platform::join_path(program_folder(), s.view.textfile_dir);
  r.line(name + " = " + raw(dir) + " -> " + platform::join_path(folder, metrics::textfile_name) +
         (exists(folder) ? "" : " (the folder is missing: the service creates it)"));
}

// How long one driver call may take before the driver host is ended.
void driver_member(Report& r, const Document& d, ServiceJson& s) {
  const std::int64_t seconds = int_setting(r, d, setting::driver_call_timeout, s.view);
  const std::int64_t used = s.view.call_timeout_seconds();
  // A difference means the view moved the number into its range, and the direction tells which
  // bound was crossed: a setting of 0 that is raised reads as below 1, and one that is lowered
  // reads as over a day.
  if (seconds != used)
    r.problem(member::driver_call_timeout.name() + " = " + std::to_string(seconds) +
              (seconds < used ? " is below 1" : " is over a day") + ": the service uses " + std::to_string(used));
}

// The fiscals register's size; the register itself is shown entry by entry later.
void fiscals_member(Report& r, const Document& d, ServiceJson& s) {
  const Document* fiscals = settings::find_member(d, member::fiscals);
  if (fiscals && fiscals->is_array()) {
    // Copied for the log, register and FN-watch sections. In the other branch s.fiscals keeps its
    // initial empty array, so their loops run over nothing.
    s.fiscals = *fiscals;
    r.line("fiscals: " + std::to_string(fiscals->size()) + " entr" + (fiscals->size() == 1 ? "y" : "ies"));
  } else {
    r.line("fiscals = " + raw(fiscals));
    if (s.view.validation_enabled) r.problem("service.json has no fiscals register (an array 'fiscals')");
  }
}

}  // namespace

ServiceJson service_json(Report& r, const SettingsFile& f) {
  ServiceJson s;
  if (!f.doc) return s;
  const Document& d = *f.doc;
  s.usable = true;
  // Points into the caller's SettingsFile, which must outlive the returned ServiceJson and keep
  // its document in place.
  s.doc = &*f.doc;
  // Must come before the member functions: they read the enabled switches and the effective values
  // from this view.
  s.view = settings::service_settings(d);
  service_members(r, d, s);
  validation_members(r, d, s);
  notification_members(r, d, s);
  metrics_member(r, d, s);
  driver_member(r, d, s);
  fiscals_member(r, d, s);
  return s;
}

ConnectSettings connect_settings(Report& r, const SettingsFile& f) {
  ConnectSettings c;
  if (!f.doc) return c;
  const Document& d = *f.doc;
  int_setting(r, d, {"timeout_to_ip_port"}, settings::fallback::timeout_to_ip_port, "seconds before a TCP/IP register");
  const Document* atol = settings::find_member(d, {"atol"});
  // The tests are ordered so that size() is asked only of an array that exists. Slots after the
  // second are accepted but not looked at.
  if (!atol || !atol->is_array() || atol->size() < 2) {
    r.line("atol = " + raw(atol));
    r.problem("connect.json does not have two device slots in 'atol' (the service would stop at start)");
    return c;
  }
  c.usable = true;
  for (int i = 0; i < 2; ++i) {
    const Document& slot = (*atol)[static_cast<size_t>(i)];
    const std::string name = "atol[" + std::to_string(i) + "]";
    // One bad slot makes the settings unusable, but the loop goes on so that the other slot is
    // still reported. If slot 0 is the bad one, auto_detect stays false.
    if (!slot.is_object() || !slot.contains("type_connect")) {
      r.line(name + " = " + slot.dump());
      r.problem(name + " is not a device slot with 'type_connect'");
      c.usable = false;
      continue;
    }
    const Document& type = slot.at("type_connect");
    const char* kind = slot_kind(type, i);
    // Only slot 0 decides the mode, so it has to be handled before slot 1, whose treatment depends
    // on it.
    if (i == 0) c.auto_detect = std::string(kind).rfind("auto", 0) == 0;
    r.line(name + ": type_connect = " + type.dump() + " (" + kind + "); com_port = " +
           raw(settings::find_member(slot, {"com_port"})) + ", com_baudrate = " +
           raw(settings::find_member(slot, {"com_baudrate"})) + ", ip = " + raw(settings::find_member(slot, {"ip"})) +
           ", ip_port = " + raw(settings::find_member(slot, {"ip_port"})));
    if (c.auto_detect && i == 1) {
      r.line("  (slot 1 is not used in auto-detect mode)");
      continue;
    }
    if (std::string(kind) == "not used") continue;
    // Only slot 0 gets this far in auto-detect mode, because slot 1 was passed over above.
    if (c.auto_detect) {
      // Each detected port gets the fixed pattern, at slot 0's speed.
      r.line("  driver settings for each detected port: {\"Model\": 500, \"Port\": 0, \"ComFile\": \"<port>\", "
             "\"BaudRate\": <com_baudrate>}");
      continue;
    }
    // The settings text is built from the slot's own members and may throw on ones it cannot use;
    // that becomes a problem naming the slot, and usable stays as it was.
    try {
      r.line("  driver settings: " + collector::slot_settings_text(slot));
    } catch (const std::exception& e) {
      r.problem(name + ": " + e.what());
    }
  }
  return c;
}

}  // namespace zerlin::diagnose
