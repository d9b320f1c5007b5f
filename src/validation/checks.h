#pragma once
// The checks the validation loop runs on one fiscals entry: the age check, the
// correlation with the newest cash-server log, and the expiry rule.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/json_text.h"

namespace zerlin::validation {

enum class CheckResult { confirmed, mismatch, skip };

// True when the entry at `i` of `config["fiscals"]` was validated less than
// `trigger_days` days ago (fresh), false when it is due (stale); nullopt when that
// cannot be worked out (the reason is logged).
std::optional<bool> check_validation_date(const settings::Document& config, std::size_t i);

// Looks for the entry's register in the newest recent cash-server log. Changes the
// entry in `config` and writes `config` to `file_name` when the pairing is
// confirmed or the entry expires. A missing required validation_fn key throws.
CheckResult check_fiscal_register(settings::Document& config, std::size_t i, const std::string& file_name,
                                  std::int64_t notification_enabled, std::int64_t hh, std::int64_t mm);

// The expiry rule: blanks the entry when more than `delete_days` days lie between
// `validation_date` and `get_current_time`, and writes `config` to `file_name`.
void disable_check_fr(std::int64_t notification_enabled, const std::string& get_current_time,
                      const settings::Document& validation_date, std::int64_t delete_days,
                      const settings::Document& serial_number, settings::Document& config, std::size_t i,
                      const std::string& file_name);

// Where the cash-server logs of `logs_dir` lie: with "iiko" in the application data
// of the cash server's user (`user_found` false, and a path under "None", when there
// is none), else `logs_dir` taken from the program folder.
struct LogFolder {
  std::string path;
  bool user_found;
};
LogFolder log_folder_of(const std::string& logs_dir);

// The files of `folder` whose names contain `mask_name` and end with ".log", as
// full paths in the folder's order. Throws std::filesystem::filesystem_error.
std::vector<std::string> log_candidates(const std::string& folder, const std::string& mask_name);

// The newest of `candidates` modified strictly later than `now` (a timestamp text)
// less `trigger_days` days; the first of equals; nullopt when none is. Throws when a
// modification time cannot be read.
std::optional<std::string> newest_recent_log(const std::vector<std::string>& candidates, const std::string& now,
                                             std::int64_t trigger_days);

// What the checks ask of other subsystems; tests put their own functions here.
struct Outside {
  std::function<std::optional<std::string>(const std::string& target_folder_path)> get_user_appdata;
  std::function<void(const std::string& message)> send_tg_message;
};
Outside& outside();      // host identification and the notifier unless replaced
void reset_outside();    // back to them

// A setting or entry value as it reads in a message: text as itself, null as
// "None", true/false as "True"/"False", anything else in JSON notation.
std::string text_of(const settings::Document& value);

}  // namespace zerlin::validation
