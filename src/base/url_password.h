#pragma once
// Secrets on their way into a log line or a dump: a token or password found in a
// text, and addresses that may carry a password ("scheme://user:password@host:port").
#include <string>
#include <string_view>

namespace zerlin {

// `url` with the password of its user information replaced by `mask`; anything
// else as it is. The user information ends at the last '@', so that a password
// holding '/', '?', '#' or '@' unencoded is masked whole.
std::string mask_url_password(std::string_view url, std::string_view mask);

// `text` with every occurrence of `secret` replaced by `mask`, left to right (the
// mask itself is never searched); an empty secret masks nothing.
std::string mask_secret(std::string text, std::string_view secret, std::string_view mask);

}  // namespace zerlin
