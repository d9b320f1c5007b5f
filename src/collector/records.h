#pragma once
// The records of the record folder (settings/record_files.h): the device record of a register that
// answered, the host record written when none did, and the removal of the old set
// that a fresh collection replaces.
#include <optional>
#include <string>

#include "settings/json_text.h"

namespace zerlin::collector {

// The five host identifiers, in the order they are asked for.
struct HostIdentifiers {
  std::optional<std::string> hostname, url_rms, teamviewer_id, anydesk_id, litemanager_id;
};
// Host identification, asked afresh (tests may fix the answer: collector/testing.h).
HostIdentifiers get_remote();

// What the device query read from one register; a value that was not read stays empty.
struct DeviceValues {
  std::optional<std::string> modelName, serialNumber, RNM, organizationName, fn_serial, datetime_reg, dateTime_end,
      ofdName, bootVersion, ffdVersion, INN, attribute_excise, attribute_marked, fnExecution;
  std::optional<settings::Document> licenses;
  // With the FN watch on only (collector/fn_health.h): the record's last member.
  std::optional<settings::Document> fn_health;
};

// An absent value as records and messages write it: "None".
std::string none_or(const std::optional<std::string>& v);

// The device record, members in their fixed order. Throws when a value the record
// needs was not read.
settings::Document device_record(const DeviceValues& v, const std::optional<std::string>& installed_version,
                                 const HostIdentifiers& host, const std::optional<std::string>& now);
// Writes the register's record in the record folder (settings/record_files.h),
// replacing its previous record in one step: a write that fails leaves that record
// as it was, and its ERROR line says whether there was one. True when written.
// Throws when the serial number cannot name a record file.
bool write_device_record(const std::string& serial_number, const settings::Document& record);

// The host record, written as a device record is.
void get_date_non_kkt();

// A collection replaces the records of the record folder: from the point where the
// old set would go (begin_replacing_records) each new record is written over its
// old one, and what the collection did not write goes only after it
// (rm_old_date). A record whose write failed stays as it was.
void begin_replacing_records();
// After a collection that began replacing: deletes every entry of the record folder
// that the collection did not write or try to write; the folder itself when it
// wrote none. Nothing without begin_replacing_records, or after
// abandon_replacing_records.
void rm_old_date();
// The collection ended before its end (a stop request, a failure of the plan): the
// old records it did not reach stay.
void abandon_replacing_records();

}  // namespace zerlin::collector
