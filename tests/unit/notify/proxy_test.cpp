// notification.proxy: the address rules, the password kept out of every log line,
// and what the transport is handed (a scripted transport stands for curl).
#include <gtest/gtest.h>

#include "base/url_password.h"
#include "notify/notifier_fixture.h"
#include "notify/proxy.h"
#include "notify/telegram.h"
#include "notify/testing.h"

namespace zerlin::test {
namespace {

using settings::Document;
using Lines = std::vector<std::string>;

TEST(ProxyUrl, Accepted) {
  struct Case {
    std::string text;
    std::string url, user, password;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128", "", ""},
      {"HTTP://proxy.kassa.local:8080/", "http://proxy.kassa.local:8080", "", ""},
      {"https://proxy-1.example_net.ru:443", "https://proxy-1.example_net.ru:443", "", ""},
      {"socks5h://[::1]:1080", "socks5h://[::1]:1080", "", ""},
      {"socks5h://[fe80::1:2]:9050", "socks5h://[fe80::1:2]:9050", "", ""},
      {"http://kassa:secret@10.0.0.1:3128", "http://10.0.0.1:3128", "kassa", "secret"},
      {"http://kassa@10.0.0.1:3128", "http://10.0.0.1:3128", "kassa", ""},
      {"http://kassa:@10.0.0.1:3128", "http://10.0.0.1:3128", "kassa", ""},
      // Percent-encoded: '@', ':', '/' and Cyrillic in the password; a ':' after the first is the password's.
      {"http://%D0%BA%D0%B0%D1%81%D1%81%D0%B0:p%40ss%3Aw%2F1@h:1", "http://h:1", "касса", "p@ss:w/1"},
      {"socks5h://u:a:b:c@h:65535", "socks5h://h:65535", "u", "a:b:c"},
      // Unencoded '@' and '/' in a password: the user information ends at the last '@'.
      {"http://u:p@ss/w@h:8080", "http://h:8080", "u", "p@ss/w"},
      {"http://h:08080", "http://h:8080", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto p = notify::parse_proxy_url(c.text, &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->url, c.url);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->password, c.password);
    EXPECT_EQ(p->ca_file, "");
  }
}

TEST(ProxyUrl, Refused) {
  struct Case {
    std::string text;
    std::string error;  // part of the reason
  };
  const Case cases[] = {
      {"socks5://127.0.0.1:1080", "'socks5://' is not supported: use http://, https:// or socks5h:// (socks5h://"},
      {"socks4://127.0.0.1:1080", "'socks4://' is not supported"},
      {"ftp://u:secret@h:21", "'ftp://' is not supported"},
      {"127.0.0.1:3128", "no scheme"},
      {"u:secret@127.0.0.1:3128", "no scheme"},
      {"://h:1", "'://' is not supported"},
      {"http://127.0.0.1", "port is missing"},
      {"http://[::1]", "port is missing"},
      {"http://h:", "the port '' is not a number between 1 and 65535"},
      {"http://h:0", "the port '0' is not a number between 1 and 65535"},
      {"http://h:65536", "the port '65536' is not"},
      {"http://h:99999999999999999999", "is not a number"},
      {"http://h:80a", "the port '80a' is not"},
      {"http://h:-1", "the port '-1' is not"},
      {"http://:8080", "'' is not a host name"},
      {"http://pro xy:8080", "'pro xy' is not a host name"},
      {"http://прокси:8080", "is not a host name"},
      {"http://[::1:8080", "is not a host name"},
      {"http://h:8080/path", "no path"},
      {"http://h:8080?x=1", "no path"},
      {"http://u:p%4@h:1", "two hex digits"},
      {"http://u:p%zz@h:1", "two hex digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(notify::parse_proxy_url(c.text, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

TEST(ProxyUrl, PasswordMaskedForLogs) {
  struct Case {
    std::string url, shown;
  };
  const Case cases[] = {
      {"http://u:secret@h:1", "http://u:********@h:1"},
      {"http://u@h:1", "http://u@h:1"},
      {"http://u:@h:1", "http://u:@h:1"},
      {"http://h:1", "http://h:1"},
      {"socks5h://касса:пароль@h:1", "socks5h://касса:********@h:1"},
      {"http://u:p@ss/w@h:1", "http://u:********@h:1"},
      {"u:secret@h:1", "u:********@h:1"},
      {"ftp://u:a:b@h", "ftp://u:********@h"},
      {"u:secret@h:3128://x", "u:********@h:3128://x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url_password(c.url, "********"), c.shown) << c.url;
}

TEST(ProxyUrl, TheSettingsDumpMasksThePassword) {
  Document doc = {{"notification", {{"proxy", "http://u:secret@h:1"}, {"authentication", {{"bot_token", "t"}}}}},
                  {"proxy", "http://u:other@h:1"}};
  EXPECT_EQ(settings::to_dump(doc),
            "{'notification': {'proxy': 'http://u:********@h:1', 'authentication': {'bot_token': '********'}}, "
            "'proxy': 'http://u:other@h:1'}");
}

// A proxy given as an object or a list may hold a password anywhere: only its kind is
// shown; an api_url with credentials is masked as the proxy's is.
TEST(ProxyUrl, TheSettingsDumpShowsAStructuredProxyByItsKindAndMasksTheApiUrl) {
  struct Case {
    const char* name;
    Document notification;
    std::string shown;
  };
  const Case cases[] = {
      {"object", {{"proxy", {{"url", "http://u:secret@h:1"}}}}, "{'notification': {'proxy': '(object)'}}"},
      {"list", {{"proxy", {"http://u:secret@h:1"}}}, "{'notification': {'proxy': '(array)'}}"},
      {"api_url", {{"api_url", "https://u:secret@api.example"}},
       "{'notification': {'api_url': 'https://u:********@api.example'}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dump = settings::to_dump(Document{{"notification", c.notification}});
    EXPECT_EQ(dump, c.shown);
    EXPECT_EQ(dump.find("secret"), std::string::npos);
  }
}

const std::string kAccepted = R"({"ok":true,"result":{"message_id":5}})";

// Records what the transport is handed.
class ProxySettingTest : public NotifierTest {
 protected:
  void SetUp() override {
    NotifierTest::SetUp();
    secrets_.push_back("p@ss:wörd");
    secrets_.push_back("p%40ss%3Aw%C3%B6rd");
    fn_ = [this](const notify::HttpRequest& r) {
      requests_.push_back(r);
      return answer_;
    };
    use_transport(fn_);
  }
  notify::Transport fn_;
  std::vector<notify::HttpRequest> requests_;
  notify::HttpAnswer answer_{200, kAccepted, ""};
};

TEST_F(ProxySettingTest, HandedToTheTransportDecoded) {
  write_settings(plain({{"proxy", "http://kassa:p%40ss%3Aw%C3%B6rd@127.0.0.1:3128"}, {"proxy_ca_file", "proxy-ca.pem"}}));
  ASSERT_TRUE(notify::request_tg_message("x"));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].proxy.url, "http://127.0.0.1:3128");
  EXPECT_EQ(requests_[0].proxy.user, "kassa");
  EXPECT_EQ(requests_[0].proxy.password, "p@ss:wörd");
  EXPECT_EQ(requests_[0].proxy.ca_file, path("proxy-ca.pem"));
  EXPECT_EQ(requests_[0].ca_file, "") << "the API server is verified against the system's roots as before";
  Lines lines = notifier_entries();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[DEBUG] Запрос к API Telegram через прокси-сервер http://kassa:********@127.0.0.1:3128");
}

TEST_F(ProxySettingTest, AbsentNullOrEmptyMeansDirect) {
  for (const Document& proxy : {Document(), Document(""), Document("absent")}) {
    SCOPED_TRACE(proxy.dump());
    requests_.clear();
    write_settings(proxy == "absent" ? plain() : plain({{"proxy", proxy}}));
    ASSERT_TRUE(notify::request_tg_message("x"));
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].proxy.url, "");
    EXPECT_EQ(requests_[0].proxy.password, "");
  }
  for (const auto& l : notifier_entries()) EXPECT_EQ(l.find("прокси"), std::string::npos) << l;
}

TEST_F(ProxySettingTest, AnUnusableProxyIsOneErrorLineAndNothingIsSent) {
  struct Case {
    Document proxy;
    std::string line;
    std::string detail;
  };
  const Case cases[] = {
      {"socks5://kassa:p%40ss%3Aw%C3%B6rd@127.0.0.1:1080",
       "[ERROR] Некорректный адрес прокси-сервера в notification.proxy: socks5://kassa:********@127.0.0.1:1080",
       "  ValueError: the scheme 'socks5://' is not supported: use http://, https:// or socks5h:// (socks5h:// lets "
       "the proxy resolve the API's name)"},
      {"kassa:p@ss:wörd@127.0.0.1:3128",
       "[ERROR] Некорректный адрес прокси-сервера в notification.proxy: kassa:********@127.0.0.1:3128",
       "  ValueError: no scheme: write http://, https:// or socks5h:// before the proxy's address"},
      {"http://kassa:p@ss:wörd@127.0.0.1",
       "[ERROR] Некорректный адрес прокси-сервера в notification.proxy: http://kassa:********@127.0.0.1",
       "  ValueError: the proxy's port is missing (host:port)"},
      {3128, "[ERROR] Некорректный адрес прокси-сервера в notification.proxy: 3128",
       "  ValueError: the value is not text"},
      {{{"url", "http://kassa:secret@127.0.0.1:3128"}},
       "[ERROR] Некорректный адрес прокси-сервера в notification.proxy: (object)",
       "  ValueError: the value is not text"},
      {Document::array({"http://kassa:secret@127.0.0.1:3128"}),
       "[ERROR] Некорректный адрес прокси-сервера в notification.proxy: (array)",
       "  ValueError: the value is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy.dump());
    write_settings(plain({{"proxy", c.proxy}}));
    EXPECT_FALSE(notify::request_tg_message("x"));
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(notifier_entries(), Lines{c.line});
    auto details = detail_lines();
    ASSERT_FALSE(details.empty());
    EXPECT_EQ(details.back(), c.detail);
  }
  EXPECT_TRUE(clock_.waits.empty());
}

TEST_F(ProxySettingTest, NoAttemptsNothingRead) {
  write_settings(plain({{"proxy", "socks4://h:1"}, {"max_attempts", 0}}));
  EXPECT_FALSE(notify::request_tg_message("x"));
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(notifier_entries(), Lines{});
}

TEST_F(ProxySettingTest, FailureDetailsNeverShowThePassword) {
  // A transport error naming the password, as it is and percent-encoded (curl says
  // nothing of the kind today; any transport's error goes through the same mask).
  write_settings(plain({{"proxy", "http://kassa:p%40ss%3Aw%C3%B6rd@127.0.0.1:3128"}, {"max_attempts", 1}}));
  answer_ = {0, "", "the proxy refused kassa:p@ss:wörd (kassa:p%40ss%3Aw%C3%B6rd)"};
  EXPECT_FALSE(notify::request_tg_message("x"));
  EXPECT_EQ(notifier_entries(),
            (Lines{"[DEBUG] Запрос к API Telegram через прокси-сервер http://kassa:********@127.0.0.1:3128",
                   "[ERROR] Не удалось сделать запрос к API Telegram"}));
  auto details = detail_lines();
  ASSERT_FALSE(details.empty());
  EXPECT_NE(details.back().find("/bot********/sendMessage?"), std::string::npos) << details.back();
  EXPECT_NE(details.back().find(": the proxy refused kassa:******** (kassa:********)"), std::string::npos)
      << details.back();
}

}  // namespace
}  // namespace zerlin::test
