#pragma once
// One HTTPS GET, the server's certificate always verified. Replaceable in tests.
#include <functional>
#include <string>

namespace zerlin::notify {

// The proxy a request goes through (notify/proxy.h reads it from the settings).
struct Proxy {
  std::string url;       // "http://", "https://" or "socks5h://" host:port; empty: no proxy
  std::string user;      // as sent: empty with an empty password sends no credentials
  std::string password;  // never in a log line (mask_proxy_password)
  std::string ca_file;   // https:// proxies: PEM file of roots for the proxy's certificate; empty: the system's
};

struct HttpRequest {
  std::string url;
  std::string ca_file;  // PEM file of trusted roots; empty: the system's roots
  Proxy proxy;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string error;  // non-empty: no answer (no connection, time-out, TLS failure, a stop)
  bool stopped = false;  // the transfer was cut short by the service's stop request
};

using Transport = std::function<HttpAnswer(const HttpRequest&)>;

// libcurl, https:// addresses only (anything else is an error, nothing sent); a
// connect, send or receive without progress for default_network_timeout() gives up.
// Without a proxy the connection is direct, whatever proxy the environment names.
// A stop request ends the transfer within kStopCheckMs milliseconds, stalled or not,
// unless the whole request has been written: the server may have acted on it, so
// its answer gets kStopGraceMs more to come and settle it as any answer does.
inline constexpr int kStopCheckMs = 100;
inline constexpr int kStopGraceMs = 700;
HttpAnswer curl_get(const HttpRequest& request);

// Whether this build's TLS library can speak TLS to the proxy itself (https://).
bool tls_to_proxy_supported();

// `text` with every copy of the proxy's password, as it is and percent-encoded,
// replaced by the mask: for whatever a failed request reports.
std::string mask_proxy_password(std::string text, const Proxy& proxy);

// The transport the notifier uses: curl_get unless a test installed another
// (notify/testing.h).
const Transport& transport();

}  // namespace zerlin::notify
