// The notifier against a real HTTPS server on 127.0.0.1 whose certificate comes
// from a test CA made for the run (python3 and the openssl tool; Linux only).
#include <gtest/gtest.h>

#include <chrono>

#include "notify/loopback_servers.h"
#include "notify/network.h"
#include "notify/telegram.h"

namespace zerlin::test {
namespace {

using Lines = std::vector<std::string>;

// The answer of a successful send; the debug log shows it again in Python notation.
const std::string kAccepted = R"({"ok":true,"result":{"message_id":5}})";
// A gateway's HTML page: not JSON, so the notifier takes it as a failed attempt.
const std::string kPage = "<html><body>502 Bad Gateway</body></html>";

class HttpsNotifierTest : public LoopbackNotifierTest {
 protected:
  // Builds the whole warning entry for failed attempt n, followed by a wait of d seconds.
  std::string warn(int n, long long d) {
    return "[WARNING] Попытка (" + std::to_string(n) + ") отправить уведомление не удалась. Повторная попытка через (" +
           std::to_string(d) + ") секунд";
  }
};

const std::string kSuccess = "[INFO] Уведомление в телеграм успешно отправлено";
const std::string kRequestError = "[ERROR] Не удалось сделать запрос к API Telegram";

TEST_F(HttpsNotifierTest, AcceptedMessage) {
  // The list scripts the server's answers in order, as pairs of status and body.
  TlsServer server(certs_, "server", {{200, kAccepted}});
  ASSERT_NE(server.port(), 0);
  settings_for(server.url());
  auto answer = notify::request_tg_message("Тест 1");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"]["message_id"], 5);
  // The text travels as percent-encoded UTF-8, with a blank as "+": "Т" becomes %D0%A2, and "Тест
  // 1" ends in "+1".
  EXPECT_EQ(server.requests(),
            Lines{"/bot" + kBotToken + "/sendMessage?chat_id=-100777&text=%D0%A2%D0%B5%D1%81%D1%82+1"});
  // The comparison covers the whole list, so any added entry fails it. The last two lines have no
  // level tag: they carry on the debug entry before them, which ends with the message text.
  EXPECT_EQ(notifier_entries(), (Lines{"[DEBUG] Ответ от API Telegram:",
                                       "[DEBUG] {'ok': True, 'result': {'message_id': 5}}", kSuccess, "[DEBUG] ",
                                       "", "Тест 1"}));
  EXPECT_TRUE(clock_.waits.empty());
}

// A JSON answer with "ok" false is final, unlike a page that is not JSON. The caller still gets
// the answer. The second scripted reply would be fetched if the notifier tried again, and the
// request count would show it.
TEST_F(HttpsNotifierTest, RefusalIsLoggedOnceAndNotRetried) {
  TlsServer server(certs_, "server",
                   {{400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"},
                    {200, kAccepted}});
  settings_for(server.url());
  auto answer = notify::request_tg_message("x");
  ASSERT_TRUE(answer);
  EXPECT_EQ(server.requests().size(), 1u);
  Lines errors;
  for (const auto& l : notifier_entries())
    if (l.rfind("[ERROR]", 0) == 0 || l.rfind("[WARNING]", 0) == 0) errors.push_back(l);
  EXPECT_EQ(errors, Lines{"[ERROR] Не удалось отправить уведомление: Bad Request: chat not found"});
  EXPECT_TRUE(clock_.waits.empty());
}

TEST_F(HttpsNotifierTest, PageThatIsNotJsonIsRetried) {
  TlsServer server(certs_, "server", {{502, kPage}, {200, kAccepted}});
  settings_for(server.url());
  EXPECT_TRUE(notify::request_tg_message("x"));
  EXPECT_EQ(server.requests().size(), 2u);
  // One failed attempt means one wait, of 10 seconds.
  EXPECT_EQ(clock_.waits, seconds({10}));
  auto lines = notifier_entries();
  EXPECT_EQ(lines.front(), warn(1, 10));
  EXPECT_NE(std::find(lines.begin(), lines.end(), kSuccess), lines.end());
}

// The wait doubles after each failure: 10, 20, 40. The third answer has status 200 but is no JSON,
// so the status alone does not make a success.
TEST_F(HttpsNotifierTest, ThreeFailuresThenSuccess) {
  TlsServer server(certs_, "server", {{502, kPage}, {503, kPage}, {200, "not json"}, {200, kAccepted}});
  settings_for(server.url());
  EXPECT_TRUE(notify::request_tg_message("x"));
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(clock_.waits, seconds({10, 20, 40}));
  auto lines = notifier_entries();
  // Without six entries, begin() + 6 below would point past the end of the list.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6),
            (Lines{warn(1, 10), warn(2, 20), warn(3, 40), "[DEBUG] Ответ от API Telegram:",
                   "[DEBUG] {'ok': True, 'result': {'message_id': 5}}", kSuccess}));
}

// The limit counts all attempts, the first included. With 1, the failure is logged as an error at
// once, with no warning and no wait; with 0, nothing is sent and nothing is logged.
TEST_F(HttpsNotifierTest, MaxAttemptsOneAndZero) {
  {
    TlsServer server(certs_, "server", {{502, kPage}, {200, kAccepted}});
    settings_for(server.url(), {{"max_attempts", 1}});
    EXPECT_FALSE(notify::request_tg_message("x"));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(notifier_entries(), Lines{kRequestError});
  }
  {
    TlsServer server(certs_, "server", {{200, kAccepted}});
    settings_for(server.url(), {{"max_attempts", 0}});
    EXPECT_FALSE(notify::request_tg_message("x"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(notifier_entries(), Lines{});
  }
  // Covers both blocks, since they share the clock.
  EXPECT_TRUE(clock_.waits.empty());
}

TEST_F(HttpsNotifierTest, ConnectionRefused) {
  // Nothing is expected to listen on port 1, so the connection fails before any TLS.
  settings_for("https://127.0.0.1:1", {{"max_attempts", 2}});
  EXPECT_FALSE(notify::request_tg_message("x"));
  // Only a failure with another attempt to come gives a warning; the last one gives the error.
  EXPECT_EQ(notifier_entries(), (Lines{warn(1, 10), kRequestError}));
  EXPECT_EQ(clock_.waits, seconds({10}));
  auto details = detail_lines();
  ASSERT_FALSE(details.empty());
  // The address in the details must show asterisks where the bot token was.
  EXPECT_NE(details.back().find("GET https://127.0.0.1:1/bot********/sendMessage?"), std::string::npos)
      << details.back();
  EXPECT_NE(details.back().find("connect"), std::string::npos) << details.back();
}

// Refused in the handshake: nothing reaches the server, and the details say why.
TEST_F(HttpsNotifierTest, CertificatesThatDoNotProveTheServerAreRefused) {
  struct Case {
    const char* cert;
    const char* reason;
  };
  const Case cases[] = {
      {"rogue", "certificate"},  // self-signed: not from the trusted CA
      {"other", "host name"},    // from the trusted CA, but for other.example
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    TlsServer server(certs_, c.cert, {{200, kAccepted}});
    ASSERT_NE(server.port(), 0);
    // With a single attempt, the last detail line belongs to the one handshake under test.
    settings_for(server.url(), {{"max_attempts", 1}});
    EXPECT_FALSE(notify::request_tg_message("x"));
    // The request path holds the bot token, so an empty list also shows that the token was not
    // sent to a server that failed the check.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(notifier_entries(), Lines{kRequestError});
    auto details = detail_lines();
    ASSERT_FALSE(details.empty());
    EXPECT_NE(details.back().find(c.reason), std::string::npos) << details.back();
  }
}

// A server that takes the connection and then says nothing, before or after the
// handshake: the attempt fails once the network time-out (short here) has passed,
// and the next attempt goes ahead.
TEST_F(HttpsNotifierTest, SilentServerTimesOutAndTheAttemptsGoOn) {
  // The time-out is a process-wide default. The old value is read when restore is built, so this
  // must come before the new one is set; the destructor puts it back even if an ASSERT leaves the
  // test early.
  struct Restore {
    std::chrono::seconds timeout = notify::default_network_timeout();
    ~Restore() { notify::set_default_network_timeout(timeout); }
  } restore;
  notify::set_default_network_timeout(std::chrono::seconds(1));
  for (const std::string silent : {"handshake", "request"}) {
    SCOPED_TRACE(silent);
    {
      // With status 0, the second value is not a body but the stage at which the server falls
      // silent. The next connection gets a proper answer.
      TlsServer server(certs_, "server", {{0, silent}, {200, kAccepted}});
      settings_for(server.url(), {{"max_attempts", 2}});
      // The clock is shared by both rounds of the loop, so the first round's wait has to be
      // cleared.
      clock_.waits.clear();
      notify::ScopedFreshPacingForTesting fresh_chat;  // each case from a fresh chat
      // Real time, because the network time-out runs in real time.
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(notify::request_tg_message("x"));
      // Far below the 60 s for which the server would hold the connection.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
      // A connection stalled in the handshake never delivers its request, so only the second
      // attempt is counted; one stalled after it counts as well.
      EXPECT_EQ(server.requests().size(), silent == "request" ? 2u : 1u);
      EXPECT_EQ(clock_.waits, seconds({10}));
      auto lines = notifier_entries();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front(), warn(1, 10));
      EXPECT_NE(std::find(lines.begin(), lines.end(), kSuccess), lines.end());
    }
    // A second server that only stays silent, with one attempt allowed, so that the last detail
    // line is the time-out and not part of a later success.
    TlsServer server(certs_, "server", {{0, silent}});
    settings_for(server.url(), {{"max_attempts", 1}});
    EXPECT_FALSE(notify::request_tg_message("x"));
    EXPECT_EQ(notifier_entries(), Lines{kRequestError});
    auto details = detail_lines();
    ASSERT_FALSE(details.empty());
    EXPECT_NE(details.back().find("Timeout was reached"), std::string::npos) << details.back();
  }
}

TEST_F(HttpsNotifierTest, SystemRootsDoNotTrustTheTestCa) {
  TlsServer server(certs_, "server", {{200, kAccepted}});
  // Writes the settings directly instead of through settings_for. The certificate that
  // AcceptedMessage accepts must be refused here, before any request reaches the server.
  write_settings(plain({{"api_url", server.url()}, {"max_attempts", 1}}));
  EXPECT_FALSE(notify::request_tg_message("x"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(notifier_entries(), Lines{kRequestError});
}

}  // namespace
}  // namespace zerlin::test
