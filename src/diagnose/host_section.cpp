/*
 * Prints the host name and the iiko, TeamViewer, LiteManager and AnyDesk identifiers, each beside
 * the place it is looked for. The values come from the host functions, while the places are texts
 * built here, so a change to where host looks must be repeated in this section.
 */
#include "diagnose/sections.h"

#include "host/identifiers.h"
#include "platform/path.h"

// Host identification, with where each identifier was looked for.

namespace zerlin::diagnose {

namespace {

std::string shown(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "not found"; }

// Joins the steps onto the folder one at a time; with no folder there is no path to show, and a
// sentence takes its place.
std::string under(const std::optional<std::string>& folder, std::initializer_list<const char*> steps) {
  if (!folder) return "no application-data folder holds it";
  std::string p = *folder;
  for (const char* s : steps) p = platform::join_path(p, s);
  return p;
}

}  // namespace

void host_identifiers(Report& r) {
  r.line("hostname: \"" + host::get_hostname() + "\" (the system's host name)");
  const auto iiko_appdata = host::get_user_appdata("iiko\\cashserver");
  r.line("application-data folder (active user, else the profile holding iiko\\cashserver): " +
         iiko_appdata.value_or("not found"));
  r.line("iiko server address: " + shown(host::get_server_url()) + " (" +
         under(iiko_appdata, {"iiko", "Cashserver", "config.xml"}) + ")");
  r.line("TeamViewer ID: " + shown(host::get_teamviewer_id()) +
         " (registry: HKLM\\SOFTWARE\\TeamViewer, ClientID, 64-bit view, then 32-bit)");
  r.line("LiteManager ID: " + shown(host::get_litemanager_id()) +
         " (registry: HKLM\\SOFTWARE\\LiteManager and its subkeys, \"ID (read only)\", 64-bit view)");
  // Looked up apart from the iiko folder, since a different profile may hold AnyDesk's data.
  const auto anydesk_appdata = host::get_user_appdata("anydesk");
  r.line("AnyDesk ID: " + shown(host::get_anydesk_id()) + " (" + under(anydesk_appdata, {"anydesk", "system.conf"}) + ")");
}

}  // namespace zerlin::diagnose
