#pragma once
// The FN watch's warnings: an FN whose validity ends soon, documents that have not
// reached the fiscal data operator for days, and the FN's own warning flags. Each
// goes to the service log (INFO) and, with notifications on, to Telegram. The same
// warning for the same register is given at most once per `fn_watch.repeat_hours`,
// across restarts: when each was last given is kept in a state file of the program
// folder (validation/fn_watch_state.h). A condition found cleared gives nothing and
// restarts its count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/fn_watch.h"
#include "settings/document.h"
#include "validation/fn_watch_state.h"

namespace zerlin::validation {

struct FnWarning {
  // The conditions it is about: "expiry", "unsent", or the flags' member names in
  // `fn_health`. Flags set together make one warning naming them all.
  std::vector<std::string> keys;
  std::string text;  // the notice, also the log line
};

struct FnFindings {
  std::vector<FnWarning> due;
  std::vector<std::string> cleared;  // conditions read and found not to hold
  // A condition whose values are missing (a query step failed) is in neither list.
};

// A key of a register's entry in the FN-warning state: a warning this service gives.
bool fn_warning_key(std::string_view key);

// What a device record calls for at `now` (timestamp text). Always the FN's
// validity (`dateTime_end`); with `with_health`, also what the collection read
// into `fn_health`.
FnFindings fn_warnings(const settings::Document& record, const settings::FnWatchSettings& s, const std::string& now,
                       bool with_health);

// After a collection that began at `since`: every warning of the device records it
// wrote. Reads its settings from service.json; nothing at all with the watch off.
void fn_watch_after_collection(const std::optional<std::string>& since);

// A validation cycle: the validity warning of each fiscals entry, from its stored
// device record, so that a POS that is never restarted still warns. `config` is the
// loop's working copy.
void fn_watch_cycle(const settings::Document& config, std::int64_t notification_enabled);

}  // namespace zerlin::validation
