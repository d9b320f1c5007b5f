#pragma once
// The collection: driver loading, the connection plan, the device query and the
// records of the record folder `date`.
#include <functional>
#include <optional>
#include <string>

#include "settings/json_text.h"

namespace zerlin::collector {

class Driver;

// The whole collection of one collecting start: loads the driver, connects to the
// registers, writes the records and upserts the fiscals register. A connect.json
// without two device slots (and a negative TCP/IP wait before slot 0) throws.
void get_atol_data();

// The priority library: the driver file in the program folder, used in place of the
// installed driver when it exists.
std::string priority_library_path();

// The steps of the collection, each logging its own outcome.

// Connection plan for an existing handle (or none).
void connection_plan(Driver* handle, const std::optional<std::string>& installed_version);
// Opens slot 0 or 1 of connect.json; the port label, or nullopt.
std::optional<std::string> connect_kkt(Driver& handle, int slot_index);
// The driver settings text of a slot (throws for a rate that names no driver rate).
std::string slot_settings_text(const settings::Document& slot);
// 1 open, 0 not, nullopt otherwise.
std::optional<int> status_connect(Driver* handle, const std::optional<std::string>& port);
// The device query of an open register. Throws when the fiscals register cannot be
// upserted (serial numbers not read).
void get_date_kkt(Driver& handle, const std::optional<std::string>& port,
                  const std::optional<std::string>& installed_version);
// The host record.
void get_date_non_kkt();
// Deletes the record folder.
void rm_old_date();

// The five host identifiers, in the order they are asked for.
struct HostIdentifiers {
  std::optional<std::string> hostname, url_rms, teamviewer_id, anydesk_id, litemanager_id;
};
HostIdentifiers get_remote();
// Tests fix the identifiers; an empty function restores host identification.
void set_host_identifiers_source(std::function<HostIdentifiers()> source);

}  // namespace zerlin::collector
