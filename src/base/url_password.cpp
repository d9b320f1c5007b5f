#include "base/url_password.h"

namespace zerlin {

std::string mask_url_password(std::string_view url, std::string_view mask) {
  std::string out(url);
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t at = url.rfind('@');
  // A "://" after the last '@' separates no scheme: the credentials come first.
  if (at != std::string_view::npos && at < start) start = 0;
  if (at == std::string_view::npos) return out;
  size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return out;  // no password
  out.replace(colon + 1, at - colon - 1, mask);
  return out;
}

std::string mask_secret(std::string text, std::string_view secret, std::string_view mask) {
  if (secret.empty()) return text;
  for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += mask.size())
    text.replace(pos, secret.size(), mask);
  return text;
}

}  // namespace zerlin
