#pragma once
// notification.proxy: the proxy that the Bot API requests go through, for POS
// networks that reach the internet only through one.
#include <optional>
#include <string>
#include <string_view>

#include "notify/https.h"
#include "settings/document.h"

namespace zerlin::notify {

// "http://", "https://" or "socks5h://" (the proxy resolves the API's host name),
// optional "user:password@" (percent-encoded where needed), a host name, IPv4 or
// [IPv6] address, and the port; a trailing '/' is allowed. nullopt with `error`
// (never the password) for anything else: another scheme, no port, a path.
std::optional<Proxy> parse_proxy_url(std::string_view text, std::string* error);

// The proxy of service.json's notification object: none when notification.proxy
// is absent, null or empty; with notification.proxy_ca_file (a relative path taken
// from the program folder) for an https:// proxy's certificate. A value that is not
// usable is one ERROR line (the password masked) and nullopt: nothing may be sent.
std::optional<Proxy> proxy_setting(const settings::Document& config);

}  // namespace zerlin::notify
