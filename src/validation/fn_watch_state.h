#pragma once
// The FN watch's state file: when each warning was last given to each register, so
// that a warning is not given again within `fn_watch.repeat_hours`, across restarts.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "settings/document.h"

namespace zerlin::validation {

struct FnWarning;

// {"<serialNumber>": {"<warning key>": "<timestamp of the last time it was given>"}}
inline constexpr const char* fn_warnings_sent_name = "fn_warnings_sent.json";

// The state file's content for the registers in `registers` (the others are left
// out as it is read: the file is read in one pass whatever its size); an empty
// object when it is absent or unusable. A file that is there and cannot be read
// throws settings::StoreError with the system's reason. With `repair`, a file that is malformed or
// not of the form above is kept in a ".corrupt-" copy, as a settings file is, and
// starts again empty.
// `left_out` (when given) is set when registers were left out.
settings::Document read_fn_warnings_sent(const std::set<std::string>& registers, bool repair = false,
                                         bool* left_out = nullptr);

// When `w` for `serial` may be given again, or nullopt when it may be given now.
std::optional<std::string> fn_warning_held_until(const settings::Document& sent, const std::string& serial,
                                                 const FnWarning& w, std::int64_t repeat_hours,
                                                 const std::string& now);

// Replaces the state file with `sent`; a failure is logged, the file left as it was.
void write_fn_warnings_sent(const settings::Document& sent);

}  // namespace zerlin::validation
