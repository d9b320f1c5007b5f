#include "notify/https.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "notify/network.h"
#include "notify/testing.h"
#include "settings/json_text.h"

namespace zerlin::notify {
namespace {

const Transport* g_transport = nullptr;

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void use_proxy(CURL* h, const Proxy& proxy) {
  if (proxy.url.empty()) return;
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.url.c_str());
  // The setting means every request: a NO_PROXY variable of the environment must not
  // send one past the proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!proxy.user.empty() || !proxy.password.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    // Whatever the proxy asks for (Basic, Digest, NTLM); SOCKS5 uses its own method.
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  // An https:// proxy's own certificate is verified as the API server's is. A
  // company's proxy CA seldom publishes a reachable revocation list: Schannel
  // then skips the revocation check instead of failing.
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!proxy.ca_file.empty()) curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, proxy.ca_file.c_str());
}

}  // namespace

std::string mask_proxy_password(std::string text, const Proxy& proxy) {
  if (proxy.password.empty()) return text;
  std::string encoded;
  if (char* e = curl_easy_escape(nullptr, proxy.password.data(), static_cast<int>(proxy.password.size()))) {
    encoded = e;
    curl_free(e);
  }
  for (const std::string& secret : {proxy.password, encoded}) {
    if (secret.empty()) continue;
    for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += std::strlen(settings::kTokenMask))
      text.replace(pos, secret.size(), settings::kTokenMask);
  }
  return text;
}

bool tls_to_proxy_supported() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return v && (v->features & CURL_VERSION_HTTPS_PROXY);
}

HttpAnswer curl_get(const HttpRequest& request) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  const long timeout = static_cast<long>(default_network_timeout().count());
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The address carries the bot token: no other protocol, not even after a redirect
  // (a proxy's own scheme is not limited by this).
  if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
    answer.error = "this libcurl cannot be limited to HTTPS";
    return answer;
  }
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  use_proxy(h, request.proxy);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    answer.error = curl_easy_strerror(rc);
    if (errbuf[0]) answer.error += std::string(": ") + errbuf;
    answer.body.clear();
    return answer;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

const Transport& transport() {
  static const Transport real = &curl_get;
  return g_transport ? *g_transport : real;
}

void set_transport_for_testing(const Transport* t) { g_transport = t; }

}  // namespace zerlin::notify
