#include "diagnose/diagnose.h"

#include "base/program.h"
#include "base/timestamp.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"
#include "settings/settings_files.h"

// Everything here only reads. The rooms called log as they always do; before the
// channels are set up those lines stay in memory and are dropped at exit.

namespace zerlin::diagnose {

int print_diagnosis(std::ostream& out) {
  Report r(out);
  out << "zerlin-service " << version << " diagnose (nothing is changed)\n";
  r.section("Program folder");
  r.line(program_folder());

  r.section("service.json");
  const SettingsFile service_file = read_settings(r, settings::config_name, settings::service_data());
  const ServiceJson s = service_json(r, service_file);
  r.section("connect.json");
  const SettingsFile connect_file = read_settings(r, settings::connect_name, settings::connect_data());
  const ConnectSettings c = connect_settings(r, connect_file);

  r.section("Driver");
  driver(r);
  r.section("Serial ports");
  serial_ports(r, c);
  r.section("Host identifiers");
  host_identifiers(r);
  r.section("Programs the service launches");
  launched_programs(r, s);
  r.section("Program folder rights");
  program_folder_rights(r, s);

  const auto now = zerlin::current_time();
  if (s.usable) {
    r.section("Cash-server logs");
    cash_server_logs(r, s, now);
    r.section("Fiscals register");
    fiscals_register(r, s, now);
    r.section("Telegram credentials");
    credentials(r, s);
    r.section("FN watch");
    fn_watch(r, s, now);
  }
  return r.finish();
}

}  // namespace zerlin::diagnose
