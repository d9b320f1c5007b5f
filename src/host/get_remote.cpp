// TEMPORARY: placeholders until host identification lands; they find nothing.
#include "host/get_remote.h"

#include "platform/host.h"

namespace zerlin::host {

// Answers the identification calls without searching: the host name comes from the platform, with
// the literal "hostname" when it gives none, and each optional lookup returns nullopt, the folder
// search whatever its argument.
std::string get_hostname() { return platform::host_name().value_or("hostname"); }
std::optional<std::string> get_server_url() { return std::nullopt; }
std::optional<std::string> get_teamviewer_id() { return std::nullopt; }
std::optional<std::string> get_litemanager_id() { return std::nullopt; }
std::optional<std::string> get_anydesk_id() { return std::nullopt; }
std::optional<std::string> get_user_appdata(const std::string&) { return std::nullopt; }

}  // namespace zerlin::host
