#pragma once
// The records of the record folder (settings/record_files.h): the device record of a register that
// answered, the host record written when none did, and the folder's deletion
// before a fresh collection.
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
// Writes the register's record in the record folder (settings/record_files.h).
// Throws when the serial number cannot name a record file.
void write_device_record(const std::string& serial_number, const settings::Document& record);

// The host record.
void get_date_non_kkt();
// Deletes the record folder.
void rm_old_date();

}  // namespace zerlin::collector
