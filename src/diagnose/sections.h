#pragma once
// The sections of diagnose, in the order they are printed; each reads what the
// service would read and changes nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "diagnose/report.h"
#include "settings/service_settings.h"

namespace zerlin::diagnose {

// service.json as diagnose shows it: the service's own view of it, and what the
// sections need besides.
struct ServiceJson {
  settings::ServiceSettings view;
  bool usable = false;
  std::optional<std::string> updater_name, reboot_file, logs_mask_name, logs_dir, serial_key, fn_key;
  Document fiscals = Document::array();
  const Document* doc = nullptr;
};

struct ConnectSettings {
  bool usable = false;
  bool auto_detect = false;
};

// service.json and connect.json as the service would read them.
ServiceJson service_json(Report& r, const SettingsFile& f);
ConnectSettings connect_settings(Report& r, const SettingsFile& f);
// The priority and installed drivers, their versions and the interface generation.
void driver(Report& r);
// The serial ports and which of them auto-detection would use.
void serial_ports(Report& r, const ConnectSettings& c);
// The five host identifiers and where each was looked for.
void host_identifiers(Report& r);
// The updater and the reboot script.
void launched_programs(Report& r, const ServiceJson& s);
// Who besides the system and the administrators may change the program folder,
// the driver library, service.json and the programs it names.
void program_folder_rights(Report& r, const ServiceJson& s);
// The cash-server log folder, its logs and what the newest recent one says of
// each register.
void cash_server_logs(Report& r, const ServiceJson& s, const std::optional<std::string>& now);
// Each fiscals entry's age and whether it is due.
void fiscals_register(Report& r, const ServiceJson& s, const std::optional<std::string>& now);
// Where the credentials key comes from and whether the tokens decode under it.
void credentials(Report& r, const ServiceJson& s);
// The FN watch's settings, each register's FN health as its record holds it and
// the warnings due; the notices kept in the outbox.
void fn_watch(Report& r, const ServiceJson& s, const std::optional<std::string>& now);

}  // namespace zerlin::diagnose
