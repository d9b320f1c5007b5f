#pragma once
// Addresses that may carry a password ("scheme://user:password@host:port") on
// their way into a log line or a dump.
#include <string>
#include <string_view>

namespace zerlin {

// `url` with the password of its user information replaced by `mask`; anything
// else as it is. The user information ends at the last '@', so that a password
// holding '/', '?', '#' or '@' unencoded is masked whole.
std::string mask_url_password(std::string_view url, std::string_view mask);

}  // namespace zerlin
