/*
 * Shows which cash-server log a validation cycle would pick, which FN that log pairs with each
 * register, and how old each fiscals entry is. cash_server_logs narrows step by step, from folder
 * to matching files to the newest recent one, and stops at the first step that yields nothing.
 * fiscals_register works from the entries alone and sorts them into fresh, due, blank or without a
 * usable time.
 */
#include "diagnose/sections.h"

#include <filesystem>

#include "base/timestamp.h"
#include "platform/path.h"
#include "settings/fiscals.h"
#include "settings/service_settings.h"
#include "validation/log_files.h"
#include "validation/log_scan.h"

// The cash-server logs and the fiscals register, as a validation cycle would see them.

namespace zerlin::diagnose {
namespace fs = std::filesystem;

void cash_server_logs(Report& r, const ServiceJson& s, const std::optional<std::string>& now) {
  if (!s.logs_dir || !s.logs_mask_name) {
    r.line("logs_dir or logs_mask_name is not set");
    return;
  }
  // A gap in the logs hurts only a running validation loop, so it is raised as a problem only when
  // validation is enabled; the plain lines are printed either way.
  auto need = [&](const std::string& what) {
    if (s.view.validation_enabled) r.problem(what);
  };
  const validation::LogFolder folder = validation::log_folder_of(*s.logs_dir);
  std::error_code ec;
  if (!folder.user_found) {
    r.line("log folder: no user with iiko\\cashserver in the application data was found (logs_dir \"iiko\")");
    need("the cash-server log folder was not found (no iiko cash-server user)");
    return;
  }
  // With the error code given, a path that cannot be examined counts as not found instead of
  // throwing past this function.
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
    // Raised whether or not validation is on, unlike the gaps that go through need.
    if (!now) {
      r.problem("the current time cannot be read");
      return;
    }
    const auto latest = validation::newest_recent_log(candidates, *now, s.view.trigger_days);
    if (!latest) {
      r.line("none was modified less than " + std::to_string(s.view.trigger_days) + " day(s) ago");
      need("no cash-server log was modified less than trigger_days (" + std::to_string(s.view.trigger_days) +
           ") days ago");
      return;
    }
    r.line("newest recent log: " + *latest);
    // Both keys are needed to find a register and its FN in the log, so without either the section
    // ends with the log's name.
    if (!s.serial_key || !s.fn_key) return;
    for (const auto& entry : s.fiscals) {
      const Document* serial = entry.is_object() ? settings::find_member(entry, {settings::fiscals_key::serial_number}) : nullptr;
      if (!is_text(serial) || text(serial).empty()) continue;
      // The entry is known to be an object here, because a text serial was found in it.
      const Document* fn = settings::find_member(entry, {settings::fiscals_key::fn_serial});
      // Three outcomes follow: no result means the log does not name the serial, an equal FN is as
      // recorded, and anything else is a mismatch, including a recorded FN that is absent or not a
      // text.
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

void fiscals_register(Report& r, const ServiceJson& s, const std::optional<std::string>& now) {
  if (s.fiscals.empty()) {
    r.line("empty: the next collection fills it");
    return;
  }
  r.line("now: " + now.value_or("None") + "; an entry is due when its age is trigger_days (" +
         std::to_string(s.view.trigger_days) + ") or more");
  for (const auto& entry : s.fiscals) {
    if (!entry.is_object()) {
      r.line(entry.dump() + ": not an entry");
      continue;
    }
    const Document* serial = settings::find_member(entry, {settings::fiscals_key::serial_number});
    const Document* fn = settings::find_member(entry, {settings::fiscals_key::fn_serial});
    const Document* v_time = settings::find_member(entry, {settings::fiscals_key::v_time});
    std::string head = "serialNumber " + raw(serial) + ", fn_serial " + raw(fn) + ", v_time " + raw(v_time);
    // Only an empty text counts as blank; a serial that is absent or of another kind still goes
    // through the age check.
    if (is_text(serial) && text(serial).empty()) {
      r.line(head + ": blank (removed after the next cycle)");
      continue;
    }
    // The tests run left to right, and text() may be called only after is_text has ruled out a
    // null pointer and other kinds.
    if (!is_text(v_time) || !now || !zerlin::parse_timestamp(text(v_time))) {
      r.line(head + ": v_time is not a timestamp; the age check would pass it over");
      continue;
    }
    // With trigger_days at 3, an age of 2 is fresh and an age of 3 is already due.
    const std::int64_t age = zerlin::day_difference(text(v_time), *now);
    r.line(head + ": " + std::to_string(age) + " day(s) old, " + (age < s.view.trigger_days ? "fresh" : "due"));
  }
}

}  // namespace zerlin::diagnose
