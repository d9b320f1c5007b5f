#pragma once
// The checks the validation loop runs on one fiscals entry: the age check, the
// correlation with the newest cash-server log, and the expiry rule.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/document.h"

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
// `validation_date` and `now`, and writes `config` to `file_name`.
void disable_check_fr(std::int64_t notification_enabled, const std::string& now,
                      const settings::Document& validation_date, std::int64_t delete_days,
                      const settings::Document& serial_number, settings::Document& config, std::size_t i,
                      const std::string& file_name);

// A setting or entry value as it reads in a message: text as itself, null as
// "None", true/false as "True"/"False", anything else in JSON notation.
std::string text_of(const settings::Document& value);

}  // namespace zerlin::validation
