#pragma once
// The fiscals register in service.json: one entry per register (serialNumber,
// fn_serial, v_time), upserted by the collection and purged of blank entries
// after each validation cycle. Each operation writes the whole file.
#include <optional>
#include <string>

#include "settings/document.h"

namespace zerlin::settings {

// A fiscals entry's keys, in the order the upsert writes them.
namespace fiscals_key {
inline constexpr const char* serial_number = "serialNumber";
inline constexpr const char* fn_serial = "fn_serial";
inline constexpr const char* v_time = "v_time";
}  // namespace fiscals_key

// Upserts a register into the fiscals register of service.json.
void update_correlation_fiscals(const std::string& serialNumber, const std::string& fn_serial,
                                const std::optional<std::string>& validated_at);

// Removes blank entries from the fiscals register of service.json.
void remove_empty_serials_from_file();

// The same purge in a settings object held in memory (the validation loop's
// working copy): its blank entries go, the rest stay in order. Left as it is when
// the file's purge would refuse it (a `fiscals` that is no array, an entry that is
// no object).
void remove_empty_serials(Document& config);

}  // namespace zerlin::settings
