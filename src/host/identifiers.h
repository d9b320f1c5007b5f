#pragma once
// Host identification: the host name, the iiko server address and the remote-access
// identifiers, read afresh on every call. No operation here fails outward: a value
// that cannot be found is nullopt (its lines are on the service log).
#include <optional>
#include <string>

namespace zerlin::host {

std::string get_hostname();                        // "hostname" when it cannot be read
std::optional<std::string> get_server_url();       // iiko server address (RMS)
std::optional<std::string> get_teamviewer_id();    // a registry number rendered in decimal
std::optional<std::string> get_litemanager_id();   // likewise
std::optional<std::string> get_anydesk_id();       // may be empty text
// The application-data folder of the active user, or of the profile that holds
// `target_folder_path` (backslash-separated, relative to that folder).
std::optional<std::string> get_user_appdata(const std::string& target_folder_path);

}  // namespace zerlin::host
