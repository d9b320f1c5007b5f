// The notifier through a real proxy on 127.0.0.1 (tests/fixtures/notify/proxy.py)
// to the HTTPS stand-in of the Bot API: the request arrives through the tunnel,
// the proxy gets the credentials, a wrong password is refused, the certificates of
// the API server and of an https:// proxy are verified, and neither the bot token
// nor the proxy password reaches a log (python3 and the openssl tool; Linux only).
#include <gtest/gtest.h>

#include "notify/loopback_servers.h"
#include "notify/telegram.h"

namespace zerlin::test {
namespace {

using settings::Document;
using Lines = std::vector<std::string>;

const std::string kAccepted = R"({"ok":true,"result":{"message_id":5}})";
const std::string kRequestError = "[ERROR] Не удалось сделать запрос к API Telegram";
const std::string kPath = "/bot" + kBotToken + "/sendMessage?chat_id=-100777&text=x";
const std::string kUser = "kassa";
const std::string kPassword = "p@ss:wörd";
const std::string kEncodedPassword = "p%40ss%3Aw%C3%B6rd";

class ProxyNotifierTest : public LoopbackNotifierTest {
 protected:
  void SetUp() override {
    LoopbackNotifierTest::SetUp();
    secrets_.insert(secrets_.end(), {kPassword, kEncodedPassword, "wrong-secret"});
  }
  // "scheme://kassa:<password>@127.0.0.1:<port>"
  static std::string proxy_url(const std::string& scheme, const ProxyServer& proxy,
                               const std::string& password = kEncodedPassword) {
    return scheme + "://" + kUser + ":" + password + "@127.0.0.1:" + std::to_string(proxy.port());
  }
  // The proxy's record of each tunnel request.
  static std::vector<Document> tunnels(const ProxyServer& proxy) {
    std::vector<Document> out;
    for (const auto& l : proxy.requests()) out.push_back(Document::parse(l));
    return out;
  }
  static const Document* accepted(const std::vector<Document>& t) {
    for (const auto& r : t)
      if (r["accepted"] == true) return &r;
    return nullptr;
  }
  std::string details() {
    auto d = detail_lines();
    return d.empty() ? std::string() : d.back();
  }
};

TEST_F(ProxyNotifierTest, ThroughAnHttpProxyWithCredentials) {
  TlsServer server(certs_, "server", {{200, kAccepted}});
  ProxyServer proxy("http", kUser, kPassword);
  ASSERT_NE(server.port(), 0);
  ASSERT_NE(proxy.port(), 0);
  settings_for(server.url(), {{"proxy", proxy_url("http", proxy)}});
  ASSERT_TRUE(notify::request_tg_message("x"));
  EXPECT_EQ(server.requests(), Lines{kPath});
  auto t = tunnels(proxy);
  const Document* ok = accepted(t);
  ASSERT_TRUE(ok) << proxy.requests().size() << " tunnel request(s), none accepted";
  EXPECT_EQ((*ok)["kind"], "CONNECT");
  EXPECT_EQ((*ok)["target"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ((*ok)["auth"], kUser + ":" + kPassword);
  EXPECT_EQ(notifier_entries().front(), "[DEBUG] Запрос к API Telegram через прокси-сервер http://kassa:********@127.0.0.1:" +
                                            std::to_string(proxy.port()));
}

TEST_F(ProxyNotifierTest, AWrongPasswordIsRefused) {
  for (const std::string scheme : {"http", "socks5h"}) {
    SCOPED_TRACE(scheme);
    TlsServer server(certs_, "server", {{200, kAccepted}});
    ProxyServer proxy(scheme == "http" ? "http" : "socks5", kUser, kPassword);
    settings_for(server.url(), {{"proxy", proxy_url(scheme, proxy, "wrong-secret")}, {"max_attempts", 1}});
    EXPECT_FALSE(notify::request_tg_message("x"));
    EXPECT_TRUE(server.requests().empty());
    auto t = tunnels(proxy);
    ASSERT_FALSE(t.empty());
    EXPECT_FALSE(accepted(t));
    EXPECT_EQ(t.back()["auth"], kUser + ":wrong-secret") << "the proxy got the credentials and refused them";
    auto lines = notifier_entries();
    EXPECT_EQ(lines.back(), kRequestError);
    EXPECT_NE(details().find(scheme == "http" ? "407" : "SOCKS"), std::string::npos) << details();
  }
}

TEST_F(ProxyNotifierTest, Socks5hLetsTheProxyResolveTheName) {
  TlsServer server(certs_, "server", {{200, kAccepted}});
  ProxyServer proxy("socks5", kUser, kPassword);
  settings_for(server.url("localhost"), {{"proxy", proxy_url("socks5h", proxy)}});
  ASSERT_TRUE(notify::request_tg_message("x"));
  EXPECT_EQ(server.requests(), Lines{kPath});
  auto t = tunnels(proxy);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]["accepted"], true);
  EXPECT_EQ(t[0]["address_type"], "name");
  EXPECT_EQ(t[0]["target"], "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(t[0]["auth"], kUser + ":" + kPassword);
}

TEST_F(ProxyNotifierTest, AnHttpsProxyIsVerifiedAgainstProxyCaFile) {
  struct Case {
    const char* name;
    std::string cert;        // the proxy's certificate
    bool with_proxy_ca;      // notification.proxy_ca_file = the test CA
    bool sent;
  };
  const Case cases[] = {
      {"signed by the CA named in proxy_ca_file", "server", true, true},
      {"not signed by that CA", "rogue", true, false},
      {"the system's roots do not know the test CA", "server", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(certs_, "server", {{200, kAccepted}});
    ProxyServer proxy("https", kUser, kPassword, certs_, c.cert);
    Document extra = {{"proxy", proxy_url("https", proxy)}, {"max_attempts", 1}};
    if (c.with_proxy_ca) extra["proxy_ca_file"] = (certs_ / "ca.pem").string();
    settings_for(server.url(), extra);
    EXPECT_EQ(notify::request_tg_message("x").has_value(), c.sent);
    EXPECT_EQ(server.requests().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(accepted(tunnels(proxy)) != nullptr, c.sent);
    if (!c.sent) { EXPECT_EQ(notifier_entries().back(), kRequestError); }
  }
}

TEST_F(ProxyNotifierTest, TheApiServerIsStillVerifiedThroughTheProxy) {
  TlsServer server(certs_, "rogue", {{200, kAccepted}});
  ProxyServer proxy("http", kUser, kPassword);
  settings_for(server.url(), {{"proxy", proxy_url("http", proxy)}, {"max_attempts", 1}});
  EXPECT_FALSE(notify::request_tg_message("x"));
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(accepted(tunnels(proxy))) << "the tunnel was open; the server's certificate was refused";
  EXPECT_EQ(notifier_entries().back(), kRequestError);
  EXPECT_NE(details().find("certificate"), std::string::npos) << details();
}

TEST_F(ProxyNotifierTest, AnotherSchemeSendsNothing) {
  TlsServer server(certs_, "server", {{200, kAccepted}});
  ProxyServer proxy("socks5", kUser, kPassword);
  settings_for(server.url(), {{"proxy", proxy_url("socks5", proxy)}});
  EXPECT_FALSE(notify::request_tg_message("x"));
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(notifier_entries(),
            Lines{"[ERROR] Некорректный адрес прокси-сервера в notification.proxy: socks5://kassa:********@127.0.0.1:" +
                  std::to_string(proxy.port())});
}

}  // namespace
}  // namespace zerlin::test
