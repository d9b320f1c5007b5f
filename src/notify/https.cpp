#include "notify/https.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/stop.h"
#include "base/url_password.h"
#include "notify/curl_library.h"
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

// When a stop request ends the transfer. Before the whole request has gone out the
// server has nothing to act on: cut at once. Once it has, the server may already have
// acted on it (the message is in the chat): the answer gets kStopGraceMs to come, so
// that a delivered notice is not kept and sent again.
class StopCut {
 public:
  // curl's report of request bytes written to the connection. A request ends with its
  // blank line; only the GET counts, not a CONNECT to the proxy.
  void header_out(const char* data, std::size_t size) {
    request_.append(data, size);
    if (request_.size() < 4 || request_.compare(request_.size() - 4, 4, "\r\n\r\n") != 0) return;
    if (request_.rfind("GET ", 0) == 0) sent_ = true;
    request_.clear();
  }
  // Whether the transfer must end now.
  bool due() {
    if (!stop_requested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!deadline_) {
      if (!sent_) return true;
      deadline_ = now + std::chrono::milliseconds(kStopGraceMs);
    }
    return now >= *deadline_;
  }
  // How long to wait for the connection before looking again.
  int poll_ms() const {
    if (!deadline_) return kStopCheckMs;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kStopCheckMs));
  }

 private:
  std::string request_;  // the request being written, up to its blank line
  bool sent_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Asked by curl between its steps: a nonzero answer aborts the transfer.
int stop_check(void* cut, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<StopCut*>(cut)->due() ? 1 : 0;
}

// curl's trace of the transfer (CURLOPT_VERBOSE): only what tells that the request went out.
int trace(CURL*, curl_infotype type, char* data, std::size_t size, void* cut) {
  if (type == CURLINFO_HEADER_OUT) static_cast<StopCut*>(cut)->header_out(data, size);
  return 0;
}

void use_proxy(const CurlLibrary& c, CURL* h, const Proxy& proxy) {
  if (proxy.url.empty()) {
    // No proxy setting means a direct connection: curl would otherwise take one
    // from https_proxy, HTTPS_PROXY or ALL_PROXY, which the operator did not choose.
    c.easy_setopt(h, CURLOPT_PROXY, "");
    return;
  }
  c.easy_setopt(h, CURLOPT_PROXY, proxy.url.c_str());
  // The setting means every request: a NO_PROXY variable of the environment must not
  // send one past the proxy.
  c.easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!proxy.user.empty() || !proxy.password.empty()) {
    c.easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    c.easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    // Whatever the proxy asks for (Basic, Digest, NTLM); SOCKS5 uses its own method.
    c.easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  // An https:// proxy's own certificate is verified as the API server's is. A
  // company's proxy CA seldom publishes a reachable revocation list: Schannel
  // then skips the revocation check instead of failing.
  c.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  c.easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!proxy.ca_file.empty()) c.easy_setopt(h, CURLOPT_PROXY_CAINFO, proxy.ca_file.c_str());
}

}  // namespace

std::string mask_proxy_password(std::string text, const Proxy& proxy) {
  if (proxy.password.empty()) return text;
  std::string encoded;
  // Without libcurl nothing was sent, and no text of its can hold the encoded form.
  const CurlLibrary* c = curl_library();
  if (char* e = c ? c->easy_escape(nullptr, proxy.password.data(), static_cast<int>(proxy.password.size())) : nullptr) {
    encoded = e;
    c->free(e);
  }
  for (const std::string& secret : {proxy.password, encoded})
    text = mask_secret(std::move(text), secret, settings::kTokenMask);
  return text;
}

bool tls_to_proxy_supported() {
  const CurlLibrary* c = curl_library();
  const curl_version_info_data* v = c ? c->version_info(CURLVERSION_NOW) : nullptr;
  return v && (v->features & CURL_VERSION_HTTPS_PROXY);
}

namespace {

// Sets up `h` for the request; the text of why it cannot be, when it cannot.
std::optional<std::string> prepare(const CurlLibrary& c, CURL* h, const HttpRequest& request, char* errbuf, std::string* body,
                                   StopCut* cut) {
  const long timeout = static_cast<long>(default_network_timeout().count());
  c.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The address carries the bot token: no other protocol, not even after a redirect
  // (a proxy's own scheme is not limited by this).
  if (c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
      c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK)
    return "this libcurl cannot be limited to HTTPS";
  if (!request.ca_file.empty()) c.easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
  c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  c.easy_setopt(h, CURLOPT_WRITEDATA, body);
  use_proxy(c, h, request.proxy);
  c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stop_check);
  c.easy_setopt(h, CURLOPT_XFERINFODATA, cut);
  // The trace goes to `trace` alone, never to the standard error; it is what reports
  // the request's bytes as they are written.
  c.easy_setopt(h, CURLOPT_DEBUGFUNCTION, &trace);
  c.easy_setopt(h, CURLOPT_DEBUGDATA, cut);
  c.easy_setopt(h, CURLOPT_VERBOSE, 1L);
  return std::nullopt;
}

// Runs the transfer of `h` to its end, a failure of the multi interface or the cut of
// a stop request; `answer.error` says which of the last two it was. The transfer's
// own result.
CURLcode transfer(const CurlLibrary& c, CURLM* multi, CURL* h, StopCut& cut, HttpAnswer& answer) {
  for (int running = 1;;) {
    const CURLMcode mc = c.multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      answer.error = c.multi_strerror(mc);
      break;
    }
    if (!running) break;
    if (!cut.due() && c.multi_poll(multi, nullptr, 0, cut.poll_ms(), nullptr) != CURLM_OK) {
      answer.error = "curl_multi_poll failed";
      break;
    }
    // Looked at before curl goes on: a request not yet written then is never written.
    if (cut.due()) {
      answer.stopped = true;
      answer.error = "the transfer was cut short by the service's stop";
      break;
    }
  }
  CURLcode rc = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = c.multi_info_read(multi, &queued))
    if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
  c.multi_remove_handle(multi, h);
  return rc;
}

}  // namespace

HttpAnswer curl_get(const HttpRequest& request) {
  HttpAnswer answer;
  const CurlLibrary* c = curl_library(&answer.error);
  if (!c) {
    answer.error = "libcurl cannot be loaded: " + answer.error;
    return answer;
  }
  std::unique_ptr<CURL, decltype(c->easy_cleanup)> curl(c->easy_init(), c->easy_cleanup);
  if (!curl) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  StopCut cut;
  if (auto refused = prepare(*c, h, request, errbuf, &answer.body, &cut)) {
    answer.error = *refused;
    return answer;
  }
  // The multi interface, so that a stalled transfer is looked at every
  // kStopCheckMs: curl's own progress calls come only about once a second then.
  std::unique_ptr<CURLM, decltype(c->multi_cleanup)> multi(c->multi_init(), c->multi_cleanup);
  if (!multi || c->multi_add_handle(multi.get(), h) != CURLM_OK) {
    answer.error = "curl_multi_init failed";
    return answer;
  }
  const CURLcode rc = transfer(*c, multi.get(), h, cut, answer);
  if (!answer.error.empty()) {
    answer.body.clear();
    return answer;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) answer.stopped = true;
  if (rc != CURLE_OK) {
    answer.error = c->easy_strerror(rc);
    if (errbuf[0]) answer.error += std::string(": ") + errbuf;
    answer.body.clear();
    return answer;
  }
  c->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

const Transport& transport() {
  static const Transport real = &curl_get;
  return g_transport ? *g_transport : real;
}

ScopedTransportForTesting::ScopedTransportForTesting(const Transport& t) : ScopedOverride(g_transport, &t) {}

}  // namespace zerlin::notify
