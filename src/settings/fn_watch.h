#pragma once
// The FN watch's settings in service.json, and the members of the device record's
// `fn_health`, which the collector writes and the watch reads. None of the settings
// is in the default document: a deployment that does not ask for the watch keeps
// today's file.
#include <cstdint>

#include "settings/document.h"

namespace zerlin::settings {

struct FnWatchSettings {
  static constexpr std::int64_t enabled_fallback = 0;  // what fn_watch.enabled reads as when absent or unreadable
  bool enabled = false;            // fn_watch.enabled reads as 1
  std::int64_t expiry_days = 30;   // warn when the FN's validity ends within this many days
  std::int64_t unsent_days = 5;    // warn when the oldest unacknowledged document is this old
  std::int64_t repeat_hours = 24;  // the same warning for the same register at most this often
};

// The `fn_watch` members of the settings object, by the one integer rule.
FnWatchSettings fn_watch_settings(const Document& config);

// Whether `fn_watch.enabled` reads as 1 in service.json (read through the store as
// every reader of the settings does). A file that cannot be read is logged and the
// content of this run's last good read decides; false when there is none.
bool fn_watch_enabled();

// The members of `fn_health`, in their order. Every value is text, as in the rest of
// the record: numbers in decimal, booleans "True"/"False", a date-time as timestamp
// text or "None" when the driver has none. A query step that failed leaves its
// members out.
namespace fn_health {
// Exchange with the fiscal data operator.
inline constexpr const char* unsent_documents = "unsent_documents";
inline constexpr const char* first_unsent_number = "first_unsent_number";
inline constexpr const char* first_unsent_time = "first_unsent_time";
// The FN's warning flags: the raw byte, then each flag.
inline constexpr const char* fn_flags = "fn_flags";
inline constexpr const char* need_replacement = "need_replacement";
inline constexpr const char* resource_exhausted = "resource_exhausted";
inline constexpr const char* memory_overflow = "memory_overflow";
inline constexpr const char* ofd_timeout = "ofd_timeout";
inline constexpr const char* critical_error = "critical_error";
inline constexpr const char* flags[] = {need_replacement, resource_exhausted, memory_overflow, ofd_timeout,
                                        critical_error};
// Re-registrations left on this FN.
inline constexpr const char* registrations_remain = "registrations_remain";
}  // namespace fn_health

}  // namespace zerlin::settings
