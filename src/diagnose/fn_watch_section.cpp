/*
 * Prints the outbox's state and, when the FN watch is on, the health and due warnings of each
 * register. fn_watch drives it: the settings come first, then the outbox, and only then the check
 * whether the watch is on, so kept notices show even when it is off. It walks the fiscals entries
 * twice, once to gather the serials that the state of given warnings is read for, and once to
 * print the registers through register_health, which gets each device record from read_record. A
 * failed read becomes a printed line.
 */
#include "diagnose/sections.h"

#include "base/program.h"
#include "base/timestamp.h"
#include "notify/outbox.h"
#include "platform/path.h"
#include "settings/fiscals.h"
#include "settings/fn_watch.h"
#include "settings/record_files.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "validation/fn_watch.h"

// The FN watch: its settings, each register's health as its record holds it, the
// warnings due, and the notices kept in the outbox.

namespace zerlin::diagnose {

namespace {

// A record or the outbox as the service would read it; nullopt (with why) otherwise.
// A device record, or nullopt with `why`.
std::optional<Document> read_record(const std::string& path, std::string* why) {
  using Fault = settings::DeviceRecordRead::Fault;
  settings::DeviceRecordRead read = settings::read_device_record(path);
  if (read.ok()) return std::move(read.record);
  if (read.fault == Fault::missing) {
    *why = "absent";
  } else if (read.store_fault()) {
    *why = "unreadable: " + read.reason;
  } else {
    if (read.fault == Fault::malformed) settings::warn_file_malformed(path);
    *why = "malformed";
  }
  return std::nullopt;
}

void outbox(Report& r, const Document& config, const settings::ServiceSettings& view, const std::optional<std::string>& now) {
  // Read before the file is looked for, so the setting's line is printed even when the outbox is
  // absent or unreadable.
  const std::int64_t days = int_setting(r, config, settings::setting::outbox_days, view);
  const std::string file = platform::join_path(program_folder(), notify::outbox_name);
  if (!exists(file)) {
    r.line("outbox " + file + ": absent");
    return;
  }
  notify::OutboxFile kept;
  try {
    kept = notify::read_outbox_file(file);
  } catch (const std::exception& e) {
    r.line("outbox " + file + ": unreadable: " + e.what());
    return;
  }
  if (kept.malformed) {
    r.line("outbox " + file + ": malformed (kept in a .corrupt- copy and started again at the next send)");
    return;
  }
  // The read has already left out the notices beyond the bounds, so they are added back to give
  // what the file holds: 3 notices read and 2 dropped print as 5 kept, 2 of them beyond the
  // bounds.
  const std::size_t n = kept.notices.size() + kept.dropped;
  std::string line = "outbox " + file + ": " + std::to_string(n) + " notice(s) kept";
  if (kept.dropped)
    line += " (" + std::to_string(kept.dropped) + " oldest beyond the bounds of " +
            std::to_string(notify::kOutboxMaxNotices) + " notices and 1 MiB, dropped at the next read)";
  if (!kept.notices.empty()) {
    const std::string& oldest = kept.notices.front().time;
    line += ", the oldest from " + oldest;
    // The age needs two readable times; without the current time, or with a notice time that does
    // not parse, only the notice's own text is shown.
    if (now && parse_timestamp(oldest)) line += " (" + std::to_string(day_difference(oldest, *now)) + " day(s) old)";
  }
  r.line(line);
  if (n == 0) return;
  // The first reason that applies is the one printed, so outbox_days at 0 hides a switched-off
  // notification.
  if (days <= 0)
    r.line("  not sent: outbox_days is 0");
  else if (!settings::service_settings(config).notification_enabled)
    r.line("  not sent while notification.enabled is not 1");
  else
    r.line("  sent at the next start and at each validation cycle, while younger than " + std::to_string(days) +
           " day(s)");
}

void register_health(Report& r, const std::string& serial, const settings::FnWatchSettings& w,
                     const Document& sent, const std::optional<std::string>& now) {
  std::string why;
  const auto name = settings::record_file_name(serial);
  // A serial that gives no file name skips the read and leaves why empty; that is how the line
  // below tells "not a file name" from a reason set by read_record.
  auto record = name ? read_record(platform::join_path(settings::record_folder(), *name), &why) : std::nullopt;
  if (!record) {
    r.line("register " + serial + ": no device record (" + (why.empty() ? "not a file name" : why) + ")");
    return;
  }
  r.line("register " + serial + ": dateTime_end " + raw(settings::find_member(*record, {settings::record_key::date_time_end})));
  const Document* health = settings::find_member(*record, {settings::record_key::fn_health});
  if (!health || !health->is_object()) {
    r.line("  no fn_health: collected with the FN watch off");
  } else {
    std::string values;
    // Members are joined as name and JSON value, so {"a":1,"b":null} prints as "a 1, b null"; an
    // empty object leaves the text empty and gets its own wording.
    for (const auto& [key, value] : health->items()) values += (values.empty() ? "" : ", ") + key + " " + value.dump();
    r.line("  fn_health: " + (values.empty() ? std::string("(no values: every query step failed)") : values));
  }
  // Due warnings depend on the current time, so without it the register's part ends after the
  // stored values.
  if (!now) return;
  const validation::FnFindings f = validation::fn_warnings(*record, w, *now, true);
  if (f.due.empty()) r.line("  no warning due");
  for (const auto& warning : f.due) {
    // A due warning that was already given is held back by repeat_hours; an empty result here
    // means nothing holds it and the next check gives it.
    auto held = validation::fn_warning_held_until(sent, serial, warning, w.repeat_hours, *now);
    r.line("  due: " + warning.text + (held ? " (given already; next not before " + *held + ")" : " (given at the next check)"));
  }
}

}  // namespace

// Needs s.doc to be set, which service_json does only for a usable service.json; it is
// dereferenced at once.
void fn_watch(Report& r, const ServiceJson& s, const std::optional<std::string>& now) {
  const Document& config = *s.doc;
  const settings::FnWatchSettings& w = s.view.fn_watch;
  for (const settings::IntSetting* row : {&settings::setting::fn_watch_enabled, &settings::setting::expiry_days,
                                          &settings::setting::unsent_days, &settings::setting::repeat_hours})
    int_setting(r, config, *row, s.view);
  outbox(r, config, s.view, now);
  if (!w.enabled) {
    r.line("off: the collection reads no FN health and no warning is given");
    return;
  }
  std::set<std::string> registers;
  for (const auto& entry : s.fiscals) {
    // The is_object test comes first so that no member is looked up in an entry of another kind;
    // is_text then takes the null pointer as "no serial".
    const Document* serial = entry.is_object() ? settings::find_member(entry, {settings::fiscals_key::serial_number}) : nullptr;
    if (is_text(serial)) registers.insert(text(serial));
  }
  Document sent;
  try {
    // One read serves all registers, so the set of serials has to be complete before this call. If
    // it throws, the section ends, because register_health could not tell given warnings from new
    // ones.
    sent = validation::read_fn_warnings_sent(registers);
  } catch (const std::exception& e) {
    r.line(std::string("FN-warning state unreadable: ") + e.what());
    return;
  }
  bool any = false;
  for (const auto& entry : s.fiscals) {
    const Document* serial = entry.is_object() ? settings::find_member(entry, {settings::fiscals_key::serial_number}) : nullptr;
    if (!is_text(serial) || text(serial).empty()) continue;
    any = true;
    register_health(r, text(serial), w, sent, now);
  }
  if (!any) r.line("no register in the fiscals register yet");
}

}  // namespace zerlin::diagnose
