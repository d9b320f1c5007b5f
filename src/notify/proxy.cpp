/*
 * Turns the proxy setting into a Proxy that requests can use, or refuses it with a reason.
 * proxy_setting reads the value from the service settings and hands text to parse_proxy_url, which
 * cuts it from the left: scheme, user information, host, port. The first part that does not fit
 * ends the parse through fail. Failures come back as text, and proxy_setting alone logs them,
 * showing the address only in masked form.
 */
#include "notify/proxy.h"

#include <array>
#include <cctype>

#include "base/program.h"
#include "base/url_password.h"
#include "logging/logger.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"

namespace zerlin::notify {
namespace {

constexpr std::array<std::string_view, 3> kSchemes = {"http", "https", "socks5h"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' needs two characters after it, so "%4" at the end is refused, while "%41" gives 4 * 16 + 1
// = 65, 'A'. A '+' stays a plus sign, as this is not form encoding.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// The brackets of an IPv6 address are part of `host` here and stay in the final URL. Inside them
// only the characters are checked, not the address's structure; "[]" fails on its length.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
  }
  // isalnum depends on the locale, so bytes from 0x80 up are refused explicitly.
  for (char c : host)
    if (!host_char(c) || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::optional<Proxy> fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<Proxy> parse_proxy_url(std::string_view text, std::string* error) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos)
    return fail(error, "no scheme: write http://, https:// or socks5h:// before the proxy's address");
  std::string scheme(text.substr(0, sep));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool known = false;
  for (auto s : kSchemes) known = known || scheme == s;
  if (!known) {
    std::string hint = scheme == "socks5" ? " (socks5h:// lets the proxy resolve the API's name)" : "";
    // `scheme` is whatever stood before the first "://", possibly user information too, hence the
    // mask.
    return fail(error, "the scheme '" + mask_url_password(scheme, settings::kTokenMask) +
                           "://' is not supported: use http://, https:// or socks5h://" + hint);
  }

  std::string_view rest = text.substr(sep + 3);
  Proxy proxy;
  // The user information ends at the last '@': host and port hold none.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // The first ':' separates the two, so "u:a:b" gives the user "u" and the password "a:b"; a ':'
    // within the user name has to be written as %3A.
    size_t colon = info.find(':');
    auto user = percent_decode(info.substr(0, colon));
    auto password = colon == std::string_view::npos ? std::optional<std::string>("")
                                                     : percent_decode(info.substr(colon + 1));
    if (!user || !password) return fail(error, "a '%' in the user name or password is not followed by two hex digits");
    proxy.user = std::move(*user);
    proxy.password = std::move(*password);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) return fail(error, "a proxy address has no path or query");

  // The port follows the last ':' outside an [IPv6] address.
  size_t colon = rest.rfind(':');
  // In "[::1]" the last ':' lies before the ']' and belongs to the address, so the port counts as
  // missing; in "[::1]:3128" it comes after.
  if (colon == std::string_view::npos || (rest.find(']') != std::string_view::npos && colon < rest.find(']')))
    return fail(error, "the proxy's port is missing (host:port)");
  std::string_view host = rest.substr(0, colon), port = rest.substr(colon + 1);
  if (!valid_host(host)) return fail(error, "'" + std::string(host) + "' is not a host name or address");
  long number = 0;
  // At most five digits keep `number` at 99999 or below, so it cannot overflow before the range
  // check.
  bool digits = !port.empty() && port.size() <= 5;
  for (size_t i = 0; digits && i < port.size(); ++i) {
    digits = port[i] >= '0' && port[i] <= '9';
    number = number * 10 + (port[i] - '0');
  }
  if (!digits || number < 1 || number > 65535)
    return fail(error, "the port '" + std::string(port) + "' is not a number between 1 and 65535");
  // Rebuilt from the checked parts, without user name or password; a port written "03128" becomes
  // 3128.
  proxy.url = scheme + "://" + std::string(host) + ":" + std::to_string(number);
  return proxy;
}

std::optional<Proxy> proxy_setting(const settings::Document& config) {
  const settings::ServiceSettings s = settings::service_settings(config);
  const settings::Document* value = &s.proxy;
  // An empty Proxy means a direct connection, whereas nullopt means an unusable setting: callers
  // must keep the two apart, or requests would bypass a required proxy.
  if (value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty())) return Proxy{};
  auto& log = logging::logger_service();
  std::string error = "the value is not text";
  // An object or a list may hold a password anywhere: only its kind is shown.
  std::string shown = value->is_structured() ? std::string("(") + value->type_name() + ")" : settings::to_dump(*value);
  std::optional<Proxy> proxy;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    shown = mask_url_password(text, settings::kTokenMask);
    proxy = parse_proxy_url(text, &error);
    if (proxy && proxy->url.starts_with("https:") && !tls_to_proxy_supported()) {
      // Dropping the parsed proxy leads into the same error branch as an address that did not
      // parse.
      proxy.reset();
      error = "this build's TLS library cannot connect to a proxy over TLS: use http:// or socks5h://";
    }
  }
  if (!proxy) {
    log.error("Некорректный адрес прокси-сервера в notification.proxy: " + shown,
              logging::failure(logging::FailureKind::value_error, error));
    return std::nullopt;
  }
  // A CA file that is not a text is ignored here: the system's trusted roots.
  if (s.proxy_ca_file && !s.proxy_ca_file->empty())
    proxy->ca_file = platform::join_path(program_folder(), *s.proxy_ca_file);
  log.debug("Запрос к API Telegram через прокси-сервер " + shown);
  return proxy;
}

}  // namespace zerlin::notify
