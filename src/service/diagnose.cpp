/*
 * Prints a sectioned report of what the service would find on this machine and returns 0 when no
 * problem was noted, else 1. diagnose reads service.json and connect.json first, because the
 * values taken from them steer the later sections: the programs to look for, whether serial ports
 * matter, and which logs and registers to compare. Each section writes through one shared Report,
 * which also gathers the problems for the closing line. A setting that is off often turns a
 * finding into a plain line instead of a problem. When service.json gives no usable object, the
 * sections on launched programs, logs, registers and credentials have nothing to work from and are
 * passed over.
 */
#include "service/diagnose.h"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/atol.h"
#include "collector/comautodetect.h"
#include "collector/fptr.h"
#include "host/get_remote.h"
#include "logging/logger.h"
#include "notify/credentials.h"
#include "notify/tg_notification.h"
#include "platform/driver_location.h"
#include "platform/fs.h"
#include "service/about.h"
#include "service/program_folder_rights.h"
#include "settings/configs.h"
#include "settings/store.h"
#include "validation/checks.h"
#include "validation/fn_check.h"
#include "validation/log_scan.h"
#include "validation/timestamps.h"

// Everything here only reads. The subsystems called log as they always do; before
// the channels are set up those lines stay in memory and are dropped at exit.

namespace zerlin::service {
namespace {

namespace fs = std::filesystem;
using settings::Document;
using Path = std::initializer_list<std::string_view>;

// Writes each line as it comes and keeps a copy of the problems, so finish can repeat them
// together and choose the exit code. It holds a reference to the stream, which must outlive it.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void section(const std::string& title) { out_ << "\n== " << title << "\n"; }
  void line(const std::string& text) { out_ << "  " << text << "\n"; }
  void problem(const std::string& text) {
    problems_.push_back(text);
    out_ << "  PROBLEM: " << text << "\n";
  }
  // Call it last: it sums up only the problems noted so far. One or more of them gives 1, even if
  // the rest of the report is in order.
  int finish() {
    out_ << "\n";
    if (problems_.empty()) {
      out_ << "Result: everything the service needs was found." << std::endl;
      return 0;
    }
    out_ << "Result: " << problems_.size() << " problem(s): ";
    for (size_t i = 0; i < problems_.size(); ++i) out_ << (i ? "; " : "") << problems_[i];
    out_ << std::endl;
    return 1;
  }

 private:
  std::ostream& out_;
  std::vector<std::string> problems_;
};

// Joins the steps with dots for display: {"service", "log_days"} becomes "service.log_days".
std::string path_name(Path path) {
  std::string name;
  for (auto step : path) {
    if (!name.empty()) name += '.';
    name += step;
  }
  return name;
}

// dump() gives JSON text, so a string keeps its quotes and "7" can be told from the number 7. A
// null pointer means that the member is absent, which differs from a member holding null.
std::string raw(const Document* v) { return v ? v->dump() : "(absent)"; }

// With the error code overload a failed lookup does not throw; it counts as not existing, so a
// path that cannot be examined is shown as missing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(platform::to_path(path), ec);
}

bool is_text(const Document* v) { return v && v->is_string(); }
// Call only after is_text has returned true: it dereferences the pointer unchecked, and get_ref
// throws for a value that is not a string. The reference lives as long as the document.
const std::string& text(const Document* v) { return v->get_ref<const std::string&>(); }

// --- settings files ----------------------------------------------------------------

struct SettingsFile {
  std::string path;
  std::optional<Document> doc;  // what the service would use: the file, or the defaults that replace it
};

// Sorts the file into missing, malformed, not an object, ok or unreadable. In the first two cases
// `doc` gets the defaults, so the sections that follow show what the service would run with. For a
// non-object or an unreadable file `doc` stays empty, and the callers must check it before use.
SettingsFile read_settings(Report& r, const char* name, const Document& defaults) {
  SettingsFile f{platform::join_path(current_path(), name), std::nullopt};
  const std::string use_defaults = "; the service would replace it with the defaults, shown below";
  std::error_code ec;
  // Only a definite "not found" counts as missing here. Other errors, such as denied access, go on
  // to the read below, which then decides the state.
  if (fs::status(platform::to_path(f.path), ec).type() == fs::file_type::not_found) {
    r.line("state: missing (" + f.path + ")" + use_defaults);
    r.problem(std::string(name) + " is missing");
    f.doc = defaults;
    return f;
  }
  try {
    // Without create a missing or malformed file is only reported, never replaced.
    auto doc = settings::read_config_file(current_path(), name, Document(), false);
    if (!doc) {
      r.line("state: malformed (" + f.path + "): not JSON, or saved with a byte-order mark" + use_defaults);
      r.problem(std::string(name) + " is malformed");
      f.doc = defaults;
    } else if (!doc->is_object()) {
      r.line("state: malformed (" + f.path + "): not a JSON object");
      r.problem(std::string(name) + " is not a JSON object");
    } else {
      r.line("state: ok (" + f.path + ")");
      f.doc = std::move(doc);
    }
  } catch (const std::exception& e) {
    r.line("state: unreadable (" + f.path + "): " + e.what());
    r.problem(std::string(name) + " is unreadable");
  }
  return f;
}

// An integer setting: its raw value and what it reads as under the one rule.
std::int64_t int_setting(Report& r, const Document& doc, Path path, std::int64_t fallback,
                         const std::string& note = {}) {
  const Document* v = settings::find_member(doc, path);
  const std::int64_t value = settings::to_int(v, fallback);
  // The value alone cannot tell a fallback from a setting that happens to equal it, so the read is
  // repeated with another fallback. With fallback 7, an unreadable text gives 7 and then 8, so it
  // fell back; a stored 7 gives 7 both times, so it did not.
  const bool fell_back = value == fallback && settings::to_int(v, fallback + 1) == fallback + 1;
  r.line(path_name(path) + " = " + raw(v) + " -> reads as " + std::to_string(value) +
         (fell_back ? " (fallback)" : "") + (note.empty() ? "" : "; " + note));
  return value;
}

// A text setting; nullopt (reported) when it is there but not a text. `fallback`
// empty: required.
std::optional<std::string> text_setting(Report& r, const Document& doc, Path path,
                                        const std::optional<std::string>& fallback, bool needed) {
  const Document* v = settings::find_member(doc, path);
  const std::string name = path_name(path);
  if (is_text(v)) {
    r.line(name + " = " + raw(v));
    return text(v);
  }
  // The fallback covers an absent member only. One that is present with another type, such as a
  // number, falls through to the lines below and gives nullopt, with a problem if `needed`.
  if (!v && fallback) {
    r.line(name + " = (absent) -> \"" + *fallback + "\" (fallback)");
    return fallback;
  }
  r.line(name + " = " + raw(v));
  if (needed) r.problem(name + (v ? " is not a text" : " is missing"));
  return std::nullopt;
}

// The values that later sections take from service.json. The defaults stand when there is no
// document, and `usable` is then false. A text member is empty when its setting could not be used
// as text, so test it before dereferencing. `doc` points into the SettingsFile given to
// service_settings, which must therefore outlive this struct.
struct ServiceSettings {
  bool usable = false;
  std::int64_t mode = 1;
  bool validation = true;
  bool notification = false;
  std::int64_t encryption = 1;
  std::int64_t trigger_days = 3;
  std::optional<std::string> updater_name, reboot_file, logs_mask_name, logs_dir, serial_key, fn_key;
  Document fiscals = Document::array();
  const Document* doc = nullptr;
};

// The number is matched exactly: 1, 2 and 333 have their own routines, and any other value, 0 or 3
// for instance, is described as collecting and then stopping.
const char* mode_meaning(std::int64_t mode) {
  switch (mode) {
    case 1: return "collect, launch the updater, validate";
    case 2: return "collect, write 333, launch the updater, end";
    case 333: return "write 2, validate only";
    default: return "collect, then stop";
  }
}

ServiceSettings service_settings(Report& r, const SettingsFile& f) {
  ServiceSettings s;
  // Returns with `usable` still false, which keeps diagnose from entering the sections that
  // dereference `doc`.
  if (!f.doc) return s;
  const Document& d = *f.doc;
  s.usable = true;
  s.doc = &*f.doc;
  if (!settings::find_member(d, {"service"})) r.problem("service.json has no 'service' section");
  s.mode = int_setting(r, d, {"service", "updater_mode"}, 1);
  r.line("  run mode " + std::to_string(s.mode) + ": " + mode_meaning(s.mode));
  s.updater_name = text_setting(r, d, {"service", "updater_name"}, "updater.bat", true);
  s.reboot_file = text_setting(r, d, {"service", "reboot_file"}, "reboot.bat", true);
  const Document* level = settings::find_member(d, {"service", "log_level"});
  std::optional<logging::Level> parsed;
  // A level that is not a text, or a text that parse_level does not know, leaves `parsed` empty;
  // the line then shows info and marks it as the fallback.
  if (is_text(level)) parsed = logging::parse_level(text(level));
  r.line("service.log_level = " + raw(level) + " -> " + logging::level_name(parsed.value_or(logging::Level::info)) +
         (parsed ? "" : " (fallback)"));
  int_setting(r, d, {"service", "log_days"}, 7);

  // Only the value 1 switches validation on; a 2 reads as off. The flag is needed early, since it
  // decides below whether missing log settings are problems or just lines.
  s.validation = int_setting(r, d, {"validation_fn", "enabled"}, 1, "validation runs only when 1") == 1;
  if (s.validation && !settings::find_member(d, {"validation_fn"}))
    r.problem("service.json has no 'validation_fn' section (the validation loop cannot start)");
  // Read once on its own so that the note can depend on it: a stored 0 is shown with "below 1:
  // taken as 12", while 6 is shown with "hours".
  const std::int64_t interval = settings::setting_int(d, {"validation_fn", "interval"}, 12);
  int_setting(r, d, {"validation_fn", "interval"}, 12, interval < 1 ? "below 1: taken as 12" : "hours");
  s.trigger_days = int_setting(r, d, {"validation_fn", "trigger_days"}, 3, "days");
  const Document* target = settings::find_member(d, {"validation_fn", "target_time"});
  // An absent time is checked as 05:30, while the line still prints "(absent)" for the raw value.
  const Document target_time = target ? *target : Document("05:30");
  const auto delay = validation::get_seconds_until_next_time(target_time);
  // The delay is in seconds and is cut down to hours and whole minutes: 30600 gives 8h30m, and
  // 30659 gives the same. It depends on the moment of the call, so two runs may print different
  // delays for one setting.
  r.line("validation_fn.target_time = " + raw(target) +
         (delay ? " -> a reboot delay of " + std::to_string(*delay / 3600) + "h" +
                      std::to_string(*delay % 3600 / 60) + "m if the loop started now"
                : " -> not a time of day HH:MM"));
  if (!delay && s.validation) r.problem("validation_fn.target_time is not a time HH:MM (the service would stop at start)");
  int_setting(r, d, {"validation_fn", "delete_days"}, 21, "days");
  // These four have no fallback. They count as required only while validation is on; otherwise an
  // absent one is printed without becoming a problem.
  s.logs_mask_name = text_setting(r, d, {"validation_fn", "logs_mask_name"}, std::nullopt, s.validation);
  s.logs_dir = text_setting(r, d, {"validation_fn", "logs_dir"}, std::nullopt, s.validation);
  s.serial_key = text_setting(r, d, {"validation_fn", "serialNumber_key"}, std::nullopt, s.validation);
  s.fn_key = text_setting(r, d, {"validation_fn", "fnNumber_key"}, std::nullopt, s.validation);

  s.notification = int_setting(r, d, {"notification", "enabled"}, 0, "sent only when 1") == 1;
  s.encryption = int_setting(r, d, {"notification", "authentication", "encryption"}, 1, "0: plain values");
  const Document* token = settings::find_member(d, {"notification", "authentication", "bot_token"});
  const Document* chat = settings::find_member(d, {"notification", "authentication", "chat_id"});
  // Set means present, not null and not an empty string. The token itself never goes into the
  // report: the line below says only "set (masked)", "empty" or "(absent)". Keep it that way when
  // changing the output, as a report may be passed on.
  const bool token_set = token && !token->is_null() && !(token->is_string() && token->get_ref<const std::string&>().empty());
  r.line(std::string("notification.authentication.bot_token: ") + (!token ? "(absent)" : token_set ? "set (masked)" : "empty"));
  r.line("notification.authentication.chat_id = " + raw(chat));
  if (s.notification && !token_set) r.problem("notifications are on but bot_token is not set");
  // A chat_id may be a number as well as a text, so only absent, null and the empty string count
  // as not set.
  if (s.notification && (!chat || chat->is_null() || (chat->is_string() && text(chat).empty())))
    r.problem("notifications are on but chat_id is not set");
  int_setting(r, d, {"notification", "max_attempts"}, 5);
  int_setting(r, d, {"notification", "delay"}, 10, "seconds");
  text_setting(r, d, {"notification", "api_url"}, "https://api.telegram.org", false);
  const Document* ca = settings::find_member(d, {"notification", "ca_file"});
  if (is_text(ca) && !text(ca).empty()) {
    // The path is joined to the program folder, and the line prints the joined result, so a reader
    // sees the place that was really looked at.
    const std::string ca_path = platform::join_path(current_path(), text(ca));
    r.line("notification.ca_file = " + raw(ca) + " (" + ca_path + (exists(ca_path) ? ", present)" : ", missing)"));
    if (s.notification && !exists(ca_path)) r.problem("the CA file " + ca_path + " is missing");
  } else {
    r.line("notification.ca_file = " + raw(ca) + " -> the system's trusted roots");
  }

  const Document* fiscals = settings::find_member(d, {"fiscals"});
  if (fiscals && fiscals->is_array()) {
    // Copied only when it is an array; otherwise s.fiscals keeps its empty array and the later
    // loops over it do nothing.
    s.fiscals = *fiscals;
    r.line("fiscals: " + std::to_string(fiscals->size()) + " entr" + (fiscals->size() == 1 ? "y" : "ies"));
  } else {
    r.line("fiscals = " + raw(fiscals));
    if (s.validation) r.problem("service.json has no fiscals register (an array 'fiscals')");
  }
  return s;
}

// --- connect.json ----------------------------------------------------------------

struct ConnectSettings {
  bool usable = false;
  bool auto_detect = false;
};

// Maps type_connect to a connection kind, where the slot matters too. 0 means auto-detect in slot
// 0 but "not used" in slot 1; 1 is COM and 2 is TCP/IP in both. Any other value, including a text,
// reads as USB in slot 0 and as unused in slot 1. Booleans count as numbers, so true is COM.
const char* slot_kind(const Document& type, int slot) {
  if (!type.is_number() && !type.is_boolean()) return slot == 0 ? "USB" : "not used";
  const double n = type.is_boolean() ? (type.get<bool>() ? 1 : 0) : type.get<double>();
  if (n == 0) return slot == 0 ? "auto-detect every ATOL serial port" : "not used";
  if (n == 1) return "COM";
  if (n == 2) return "TCP/IP";
  return slot == 0 ? "USB" : "not used";
}

ConnectSettings connect_settings(Report& r, const SettingsFile& f) {
  ConnectSettings c;
  if (!f.doc) return c;
  const Document& d = *f.doc;
  int_setting(r, d, {"timeout_to_ip_port"}, 15, "seconds before a TCP/IP register");
  const Document* atol = settings::find_member(d, {"atol"});
  // Both slots are indexed below, so an array with fewer than two elements has to end here.
  // Elements after the second are not looked at.
  if (!atol || !atol->is_array() || atol->size() < 2) {
    r.line("atol = " + raw(atol));
    r.problem("connect.json does not have two device slots in 'atol' (the service would stop at start)");
    return c;
  }
  c.usable = true;
  for (int i = 0; i < 2; ++i) {
    const Document& slot = (*atol)[static_cast<size_t>(i)];
    const std::string name = "atol[" + std::to_string(i) + "]";
    // The check also protects slot.at() below, which throws when the key is missing. The loop goes
    // on, so a fault in slot 0 does not hide one in slot 1.
    if (!slot.is_object() || !slot.contains("type_connect")) {
      r.line(name + " = " + slot.dump());
      r.problem(name + " is not a device slot with 'type_connect'");
      c.usable = false;
      continue;
    }
    const Document& type = slot.at("type_connect");
    const char* kind = slot_kind(type, i);
    // Recognises auto-detect by the first letters of slot_kind's text. Rewording that text so that
    // it no longer starts with "auto" would switch this off, and the serial port section would
    // follow. The "not used" comparison below depends on the wording in the same way.
    if (i == 0) c.auto_detect = std::string(kind).rfind("auto", 0) == 0;
    r.line(name + ": type_connect = " + type.dump() + " (" + kind + "); com_port = " +
           raw(settings::find_member(slot, {"com_port"})) + ", com_baudrate = " +
           raw(settings::find_member(slot, {"com_baudrate"})) + ", ip = " + raw(settings::find_member(slot, {"ip"})) +
           ", ip_port = " + raw(settings::find_member(slot, {"ip_port"})));
    // Slot 0 is handled first, so its mode is known by now; in auto-detect mode slot 1 is listed
    // but no driver settings are worked out for it.
    if (c.auto_detect && i == 1) {
      r.line("  (slot 1 is not used in auto-detect mode)");
      continue;
    }
    if (std::string(kind) == "not used") continue;
    if (c.auto_detect) {
      // Each detected port gets the fixed pattern, at slot 0's speed.
      r.line("  driver settings for each detected port: {\"Model\": 500, \"Port\": 0, \"ComFile\": \"<port>\", "
             "\"BaudRate\": <com_baudrate>}");
      continue;
    }
    try {
      // Building the text may throw on values it cannot use; that becomes a problem naming the
      // slot, and the report continues.
      r.line("  driver settings: " + collector::slot_settings_text(slot));
    } catch (const std::exception& e) {
      r.problem(name + ": " + e.what());
    }
  }
  return c;
}

// --- driver ------------------------------------------------------------------------

// The interface generation a version selects; nullopt (with the reason) when the
// collection could not use the version.
std::optional<std::string> generation_of(const std::string& version, std::string* why) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) {
    *why = "fewer than three parts: the collection would end at once";
    return std::nullopt;
  }
  // The part count is tested inside the loop, so three or five parts fail at the first one. At
  // most nine digits are accepted, which keeps stol below within a 32-bit long.
  for (const auto& p : parts)
    if (parts.size() != 4 || p.empty() || p.size() > 9 || p.find_first_not_of("0123456789") != std::string::npos) {
      *why = "not four whole numbers: the driver would fail to initialise";
      return std::nullopt;
    }
  return std::stol(parts[0]) == 10 && std::stol(parts[1]) >= 9 ? "10.9" : "10.8";
}

// Loads the driver just to ask its version, through the 10.8 interface, since the right generation
// is only known once the version is. A failure puts its reason in `error` and returns nullopt.
std::optional<std::string> version_of(const std::string& library, std::string* error) {
  try {
    auto handle = collector::Driver::create(library, collector::Generation::v10_8);
    return handle->version();  // the handle is destroyed here
  } catch (const std::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

void driver(Report& r) {
  const std::string priority = collector::priority_library_path();
  std::error_code ec;
  // Asks for a regular file, so a folder with the library's name does not count as the priority
  // library.
  const bool has_priority = fs::is_regular_file(platform::to_path(priority), ec);
  std::string installed;
  std::string error;
  try {
    installed = collector::installed_driver_location();
  } catch (const std::exception& e) {
    error = e.what();
  }
  r.line("priority library: " + priority + (has_priority ? " (present: it is used)" : " (absent)"));
  r.line("installed driver: " + (installed.empty() ? "not located: " + error : installed));

  std::string installed_error;
  std::optional<std::string> installed_version;
  if (!installed.empty()) installed_version = version_of("", &installed_error);
  // The reason depends on how far it got: the location error if no installed driver was found,
  // else the error from loading it.
  r.line("installed driver's version: " + installed_version.value_or("unreadable (" + (installed.empty() ? error : installed_error) + ")"));

  std::string used_error;
  // A priority library that is present decides alone. If it cannot be loaded, the installed
  // driver's version is not taken instead, and the section ends with "no driver can be loaded",
  // even when the line above shows a readable installed version.
  const std::optional<std::string> version = has_priority ? version_of(priority, &used_error) : installed_version;
  if (!version) {
    if (has_priority) r.line("priority library's version: unreadable (" + used_error + ")");
    r.problem("no driver can be loaded");
    return;
  }
  std::string why;
  auto generation = generation_of(*version, &why);
  r.line("driver in use: " + (has_priority ? priority : installed) + ", version " + *version +
         (generation ? ", interface generation " + *generation : ""));
  if (!generation) r.problem("driver version " + *version + ": " + why);
}

// --- serial ports ------------------------------------------------------------------

void serial_ports(Report& r, const ConnectSettings& c) {
  auto ports = collector::get_com_ports();
  // No list at all means that the listing failed, while an empty list means a machine without
  // ports. The failure is a problem only in auto-detect mode, where the ports are needed.
  if (!ports) {
    r.line("the serial ports cannot be listed");
    if (c.auto_detect) r.problem("the serial ports cannot be listed (auto-detect mode)");
    return;
  }
  int atol_ports = 0;
  for (const auto& p : *ports) {
    // The match is on the port's description and is case-sensitive. The flag also serves as a
    // number: adding it raises the count by one for each matching port.
    const bool atol = p.description.find("ATOL") != std::string::npos;
    atol_ports += atol;
    r.line(p.device + "  \"" + p.description + "\"" + (atol ? "  <- ATOL port" : ""));
  }
  if (ports->empty()) r.line("no serial ports");
  r.line(std::to_string(atol_ports) + " ATOL port(s); " +
         (c.auto_detect ? "auto-detect mode uses them" : "configured slots: port detection is not used"));
  if (c.auto_detect && atol_ports == 0) r.problem("auto-detect mode, but no serial port's description contains ATOL");
}

// --- host identification -----------------------------------------------------------

std::string shown(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "not found"; }

// Builds the path shown beside an identifier, one step at a time. Without a folder there is
// nothing to join to, so it returns a sentence that fits in the same brackets.
std::string under(const std::optional<std::string>& folder, std::initializer_list<const char*> steps) {
  if (!folder) return "no application-data folder holds it";
  std::string p = *folder;
  for (const char* s : steps) p = platform::join_path(p, s);
  return p;
}

void host_identifiers(Report& r) {
  r.line("hostname: \"" + host::get_hostname() + "\" (the system's host name)");
  // The folder is looked up here just to show where the value should be. The identifiers come from
  // their own host:: calls, and one that is not found is printed as such without becoming a
  // problem.
  const auto iiko_appdata = host::get_user_appdata("iiko\\cashserver");
  r.line("application-data folder (active user, else the profile holding iiko\\cashserver): " +
         iiko_appdata.value_or("not found"));
  r.line("iiko server address: " + shown(host::get_server_url()) + " (" +
         under(iiko_appdata, {"iiko", "Cashserver", "config.xml"}) + ")");
  r.line("TeamViewer ID: " + shown(host::get_teamviewer_id()) +
         " (registry: HKLM\\SOFTWARE\\TeamViewer, ClientID, 64-bit view, then 32-bit)");
  r.line("LiteManager ID: " + shown(host::get_litemanager_id()) +
         " (registry: HKLM\\SOFTWARE\\LiteManager and its subkeys, \"ID (read only)\", 64-bit view)");
  const auto anydesk_appdata = host::get_user_appdata("anydesk");
  r.line("AnyDesk ID: " + shown(host::get_anydesk_id()) + " (" + under(anydesk_appdata, {"anydesk", "system.conf"}) + ")");
}

// --- programs the service launches -------------------------------------------------

void launched_programs(Report& r, const ServiceSettings& s) {
  // Without a usable service.json the names were never read, and a missing program could not be
  // judged.
  if (!s.usable) return;
  if (s.updater_name) {
    // The updater sits in the "updater" subfolder, while the reboot script below is joined to the
    // program folder itself. A missing updater is always a problem, a missing reboot script only
    // with validation on.
    const std::string updater = platform::join_path(platform::join_path(current_path(), "updater"), *s.updater_name);
    const bool ok = exists(updater);
    r.line("updater: " + updater + (ok ? " (present)" : " (missing)"));
    if (!ok) r.problem("the updater " + updater + " is missing");
  }
  if (s.reboot_file) {
    const std::string reboot = platform::join_path(current_path(), *s.reboot_file);
    const bool ok = exists(reboot);
    r.line("reboot script: " + reboot + (ok ? " (present)" : " (missing)"));
    if (!ok && s.validation) r.problem("the reboot script " + reboot + " is missing");
  }
}

// --- cash-server logs and the fiscals register -------------------------------------

void cash_server_logs(Report& r, const ServiceSettings& s, const std::optional<std::string>& now) {
  if (!s.logs_dir || !s.logs_mask_name) {
    r.line("logs_dir or logs_mask_name is not set");
    return;
  }
  // For findings that matter to validation alone: with it off, the line is still printed but the
  // exit code is not affected.
  auto need = [&](const std::string& what) {
    if (s.validation) r.problem(what);
  };
  const validation::LogFolder folder = validation::log_folder_of(*s.logs_dir);
  std::error_code ec;
  if (!folder.user_found) {
    r.line("log folder: no user with iiko\\cashserver in the application data was found (logs_dir \"iiko\")");
    need("the cash-server log folder was not found (no iiko cash-server user)");
    return;
  }
  if (!fs::is_directory(platform::to_path(folder.path), ec)) {
    r.line("log folder: " + folder.path + " (not found)");
    need("the cash-server log folder " + folder.path + " was not found");
    return;
  }
  r.line("log folder: " + folder.path);
  try {
    const auto candidates = validation::log_candidates(folder.path, *s.logs_mask_name);
    for (const auto& c : candidates) r.line("  " + c);
    if (candidates.empty()) {
      need("no *" + *s.logs_mask_name + "*.log in " + folder.path);
      return;
    }
    if (!now) {
      r.problem("the current time cannot be read");
      return;
    }
    const auto latest = validation::newest_recent_log(candidates, *now, s.trigger_days);
    // Filters by age before picking the newest. With trigger_days 3, a folder whose logs are all
    // older gives nothing, although candidates were listed above.
    if (!latest) {
      r.line("none was modified less than " + std::to_string(s.trigger_days) + " day(s) ago");
      need("no cash-server log was modified less than trigger_days (" + std::to_string(s.trigger_days) +
           ") days ago");
      return;
    }
    r.line("newest recent log: " + *latest);
    // Both key names are needed to find the pair in the log; without them the section stops at the
    // log's name.
    if (!s.serial_key || !s.fn_key) return;
    for (const auto& entry : s.fiscals) {
      const Document* serial = entry.is_object() ? settings::find_member(entry, {"serialNumber"}) : nullptr;
      if (!is_text(serial) || text(serial).empty()) continue;
      const Document* fn = settings::find_member(entry, {"fn_serial"});
      // Looks up the FN that the log gives for this serial number and compares it with the
      // recorded fn_serial. Equal texts print "(as recorded)"; a different, absent or non-text one
      // prints the recorded value with "mismatch". Either way it is a line, not a problem.
      auto log_fn = validation::find_fn_in_log(*latest, *s.serial_key, *s.fn_key, text(serial));
      if (!log_fn)
        r.line("  register " + text(serial) + ": not named in this log");
      else
        r.line("  register " + text(serial) + ": the log pairs it with FN " + *log_fn +
               (is_text(fn) && text(fn) == *log_fn ? " (as recorded)" : " (recorded: " + raw(fn) + ": mismatch)"));
    }
  } catch (const std::exception& e) {
    r.line(std::string("the logs cannot be read: ") + e.what());
    need("the cash-server logs cannot be read");
  }
}

// Shows the age of each register entry as judged against the one time passed in. It notes no
// problems, so an overdue entry does not change the exit code.
void fiscals_register(Report& r, const ServiceSettings& s, const std::optional<std::string>& now) {
  if (s.fiscals.empty()) {
    r.line("empty: the next collection fills it");
    return;
  }
  r.line("now: " + now.value_or("None") + "; an entry is due when its age is trigger_days (" +
         std::to_string(s.trigger_days) + ") or more");
  for (const auto& entry : s.fiscals) {
    if (!entry.is_object()) {
      r.line(entry.dump() + ": not an entry");
      continue;
    }
    const Document* serial = settings::find_member(entry, {"serialNumber"});
    const Document* fn = settings::find_member(entry, {"fn_serial"});
    const Document* v_time = settings::find_member(entry, {"v_time"});
    std::string head = "serialNumber " + raw(serial) + ", fn_serial " + raw(fn) + ", v_time " + raw(v_time);
    if (is_text(serial) && text(serial).empty()) {
      r.line(head + ": blank (removed after the next cycle)");
      continue;
    }
    // The age can be worked out only from a v_time that parses and a known current time. If the
    // clock could not be read, every non-blank entry ends up here, whatever its v_time holds.
    if (!is_text(v_time) || !now || !validation::parse_timestamp(text(v_time))) {
      r.line(head + ": v_time is not a timestamp; the age check would pass it over");
      continue;
    }
    // With trigger_days 3, an age of 2 prints "fresh" and an age of 3 prints "due".
    const std::int64_t age = validation::day_difference(text(v_time), *now);
    r.line(head + ": " + std::to_string(age) + " day(s) old, " + (age < s.trigger_days ? "fresh" : "due"));
  }
}

void credentials(Report& r, const ServiceSettings& s) {
  // Only 0 turns encryption off; any other number goes on to the key check.
  if (s.encryption == 0) {
    r.line("encryption is off: bot_token and chat_id are used as they are");
    return;
  }
  const char* env = std::getenv(notify::kKeyEnvironment);
  const std::string key_file = platform::join_path(current_path(), notify::kKeyFile);
  // A variable that is set but empty is treated as not set, so the key file is named as the
  // source.
  if (env && *env)
    r.line(std::string("key source: the environment variable ") + notify::kKeyEnvironment);
  else
    r.line("key source: " + key_file + (exists(key_file) ? "" : " (missing)"));
  std::string error;
  // Without a key no value could be decoded, so one problem is noted here rather than one for each
  // value below.
  if (!notify::credentials_key(&error)) {
    r.line("no key: " + error);
    if (s.notification) r.problem("encryption is on but there is no credentials key");
    return;
  }
  for (const char* member : {"bot_token", "chat_id"}) {
    const Document* v = settings::find_member(*s.doc, {"notification", "authentication", member});
    // Only whether decoding worked is kept; the decoded text is dropped and must not reach the
    // report. The document pointer is valid because diagnose calls this only when `usable` is
    // true.
    const bool decodes = v && notify::decrypt_data(*v).has_value();
    r.line(std::string(member) + (decodes ? ": decodes under the key" : ": does not decode under the key"));
    if (!decodes && s.notification) r.problem(std::string(member) + " does not decode under the credentials key");
  }
}

}  // namespace

// Runs the sections in an order that their data requires: service.json before the programs,
// rights, logs and registers, and connect.json before the serial ports. The two SettingsFile
// objects are named locals, not temporaries, because ServiceSettings keeps a pointer into the
// first one until the last section.
int diagnose(std::ostream& out) {
  Report r(out);
  out << "zerlin-service " << version << " diagnose (nothing is changed)\n";
  r.section("Program folder");
  r.line(current_path());

  r.section("service.json");
  const SettingsFile service_file = read_settings(r, settings::config_name, settings::service_data());
  const ServiceSettings s = service_settings(r, service_file);
  r.section("connect.json");
  const SettingsFile connect_file = read_settings(r, settings::connect_name, settings::connect_data());
  const ConnectSettings c = connect_settings(r, connect_file);

  r.section("Driver");
  driver(r);
  r.section("Serial ports");
  serial_ports(r, c);
  r.section("Host identifiers");
  host_identifiers(r);
  r.section("Programs the service launches");
  launched_programs(r, s);
  r.section("Program folder rights");
  // The names may be empty here when service.json was not usable; those programs are then left out
  // of the check while the rest of it still runs.
  const FolderRights rights = program_folder_rights(s.updater_name, s.reboot_file);
  for (const auto& l : rights.lines) r.line(l);
  if (!rights.problem.empty()) r.problem(rights.problem);

  // Taken once, so that the log and register sections judge ages against the same moment. It may
  // be empty, and both sections handle that.
  const auto now = collector::current_time();
  if (s.usable) {
    r.section("Cash-server logs");
    cash_server_logs(r, s, now);
    r.section("Fiscals register");
    fiscals_register(r, s, now);
    r.section("Telegram credentials");
    credentials(r, s);
  }
  return r.finish();
}

}  // namespace zerlin::service
