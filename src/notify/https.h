#pragma once
// One HTTPS GET, the server's certificate always verified. Replaceable in tests.
#include <functional>
#include <string>

namespace zerlin::notify {

struct HttpRequest {
  std::string url;
  std::string ca_file;  // PEM file of trusted roots; empty: the system's roots
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string error;  // non-empty: no answer (no connection, time-out, TLS failure)
};

using Transport = std::function<HttpAnswer(const HttpRequest&)>;

// libcurl; a connect, send or receive without progress for default_network_timeout()
// gives up.
HttpAnswer curl_get(const HttpRequest& request);

// The transport the notifier uses: curl_get unless a test installed another
// (notify/testing.h).
const Transport& transport();

}  // namespace zerlin::notify
