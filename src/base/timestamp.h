#pragma once
// The timestamp text: the current local time as "%Y-%m-%d %H:%M:%S", and day
// arithmetic on such texts ("%Y-%m-%d %H:%M:%S", local wall-clock time).
// Times are counted as wall-clock seconds from 1970-01-01 00:00:00, without any
// time zone or daylight-saving shift, as the texts themselves are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zerlin {

// The local time as "%Y-%m-%d %H:%M:%S" (from the injectable clock); nullopt, with
// an error line on the collector log, when the clock cannot be read.
std::optional<std::string> current_time();

// Wall-clock seconds of a timestamp text; nullopt when the text is not one.
std::optional<std::int64_t> parse_timestamp(std::string_view text);
std::string format_timestamp(std::int64_t wall_seconds);

// Whole days from `a` to `b`, rounded toward minus infinity (2 days 23 hours give
// 2; `b` one hour before `a` gives -1). Throws std::invalid_argument for a text
// that is not a timestamp.
std::int64_t day_difference(std::string_view a, std::string_view b);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace zerlin
