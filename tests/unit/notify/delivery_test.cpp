// What becomes of a notice: delivered only on "ok": true; refusals kept but not
// retried; 429 and 5xx retried (a 429 after its retry_after) and then kept; every
// pause, transfer and outbox round ends on a stop request (a request already sent
// once its answer came or its grace ran out); the Bot API's limits kept through the
// clock seam; each kept notice delivered once, even across a kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/stop.h"
#include "base/testing.h"
#include "notify/loopback_servers.h"
#include "notify/network.h"
#include "notify/outbox.h"
#include "notify/pacing.h"
#include "notify/telegram.h"

namespace zerlin::test {
namespace {

using settings::Document;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string kOk = R"({"ok":true,"result":{"message_id":5}})";

class Delivery : public LoopbackNotifierTest {
 protected:
  void TearDown() override {
    notify::set_default_network_timeout(60s);
    LoopbackNotifierTest::TearDown();
  }
  // The stand-in's address, the outbox on and notifications on.
  void outbox_settings(const std::string& url, Document extra = Document::object()) {
    Document n = {{"outbox_days", 3}, {"enabled", 1}, {"max_attempts", 2}, {"delay", 1}};
    n.update(extra);
    settings_for(url, n);
  }
  std::size_t kept() const {
    if (!exists(notify::outbox_name)) return 0;
    return Document::parse(read_file(notify::outbox_name))["notices"].size();
  }
  std::size_t count(const std::string& line) {
    auto lines = log_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(Delivery, EveryAnswerEndsDeliveredOrKept) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> answers;
    int max_attempts;
    bool delivered;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::string too_many = R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 7","parameters":{"retry_after":7}})";
  const std::string server_error = R"({"ok":false,"error_code":500,"description":"Internal Server Error"})";
  const Case cases[] = {
      {"200 ok:true", {{200, kOk}}, 2, true, 1, {}},
      {"200 ok:false: a refusal, not retried", {{200, R"({"ok":false,"description":"Bad"})"}, {200, kOk}}, 2, false, 1, {}},
      {"403 refused", {{403, R"({"ok":false,"description":"Forbidden: bot was blocked by the user"})"}}, 2, false, 1, {}},
      {"429 with retry_after, then accepted", {{429, too_many}, {200, kOk}}, 2, true, 2, {7s}},
      {"429 with retry_after every time", {{429, too_many}, {429, too_many}}, 2, false, 2, {7s}},
      {"500 JSON, then accepted", {{500, server_error}, {200, kOk}}, 2, true, 2, {1s}},
      {"500 JSON every time", {{500, server_error}, {500, server_error}}, 2, false, 2, {1s}},
      {"500 HTML every time", {{500, "<html>oops</html>"}, {500, "<html>oops</html>"}}, 2, false, 2, {1s}},
      {"a hang", {{0, "request"}}, 1, false, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    notify::set_default_network_timeout(1s);
    clock_.waits.clear();
    TlsServer server(certs_, "server", c.answers);
    ASSERT_NE(server.port(), 0);
    outbox_settings(server.url(), {{"max_attempts", c.max_attempts}});
    EXPECT_TRUE(notify::send_tg_message("Тест"));
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(kept(), c.delivered ? 0u : 1u) << "never dropped";
    EXPECT_EQ(count("[INFO] Уведомление в телеграм успешно отправлено"), c.delivered ? 1u : 0u);
    EXPECT_EQ(clock_.waits, c.waits);
  }
  {
    SCOPED_TRACE("a closed port");
    next_case();
    outbox_settings("https://127.0.0.1:1");
    EXPECT_TRUE(notify::send_tg_message("Тест"));
    EXPECT_EQ(kept(), 1u);
  }
}

TEST_F(Delivery, TheApiDescriptionIsLoggedForTransientAnswers) {
  TlsServer server(certs_, "server",
                   {{429, R"({"ok":false,"description":"Too Many Requests: retry after 3","parameters":{"retry_after":3}})"},
                    {200, kOk}});
  outbox_settings(server.url());
  EXPECT_TRUE(notify::send_tg_message("x"));
  EXPECT_EQ(count("[ERROR] Не удалось отправить уведомление: Too Many Requests: retry after 3"), 1u);
  EXPECT_EQ(count("[WARNING] Попытка (1) отправить уведомление не удалась. Повторная попытка через (3) секунд"), 1u);
}

// With the outbox off, an answer other than ok:true is still no delivery: the
// caller hears so (the FN watch then gives the warning again later).
TEST_F(Delivery, WithoutOutboxAnUndeliveredNoticeIsReportedAsSuch) {
  TlsServer server(certs_, "server", {{400, R"({"ok":false,"description":"Bad Request: chat not found"})"}});
  settings_for(server.url(), {{"max_attempts", 2}});
  EXPECT_FALSE(notify::send_tg_message("x"));
  EXPECT_FALSE(exists(notify::outbox_name));
}

TEST_F(Delivery, NoNoticeStartsAfterAStopRequest) {
  TlsServer server(certs_, "server", {{200, kOk}});
  outbox_settings(server.url());
  ScopedStopRequest scope;
  request_stop();
  EXPECT_TRUE(notify::send_tg_message("x")) << "kept";
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(kept(), 1u);
  EXPECT_EQ(count("[WARNING] Отправка уведомления прервана: служба останавливается"), 1u);
}

TEST_F(Delivery, AStopDuringARetryPauseEndsTheSendOnce) {
  TlsServer server(certs_, "server", {{500, "<html/>"}, {200, kOk}});
  outbox_settings(server.url(), {{"max_attempts", 5}, {"delay", 1000}});
  ScopedStopRequest scope;
  clock_.on_wait = [](std::size_t) { request_stop(); };
  EXPECT_TRUE(notify::send_tg_message("x"));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(kept(), 1u);
  EXPECT_EQ(count("[WARNING] Отправка уведомления прервана: служба останавливается"), 1u);
}

// A stop during the transfer of a notice, at each point of it. Before the request
// has gone out the transfer is cut at once; after it, the answer gets the grace and
// settles the notice as any answer does (delivered: not kept, so never sent twice);
// a server slower than the grace leaves the notice kept.
TEST_F(Delivery, AStopDuringATransferCutsItOrWaitsTheGraceForTheAnswer) {
  const Document ok = {{"status", 200}, {"body", kOk}};
  auto slow = [&](const char* member, double seconds) {
    Document step = ok;
    step[member] = seconds;
    return step;
  };
  const auto grace = std::chrono::milliseconds(notify::kStopGraceMs);
  struct Case {
    const char* name;
    Document step;
    bool stop_after_request;  // else as soon as the connection is taken
    bool delivered;
    std::chrono::milliseconds at_least, under;  // from the stop request to the end of the send
  };
  const Case cases[] = {
      {"the TLS handshake unanswered", {{"silent", "handshake"}}, false, false, 0ms, 500ms},
      {"the answer 0.2 s after the request", slow("delay", 0.2), true, true, 0ms, grace},
      {"the answer's body 0.3 s after its head", slow("body_delay", 0.3), true, true, 0ms, grace},
      {"no answer", {{"silent", "request"}}, true, false, grace, grace + 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    TlsServer server(TlsServer::Steps{Document::array({c.step})}, certs_, "server");
    ASSERT_NE(server.port(), 0);
    outbox_settings(server.url(), {{"max_attempts", 1}});
    ScopedStopRequest scope;
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
      auto reached = [&] { return c.stop_after_request ? !server.requests().empty() : server.connections() > 0; };
      for (int i = 0; i < 1000 && !reached(); ++i) std::this_thread::sleep_for(5ms);
      asked = std::chrono::steady_clock::now();
      request_stop();
    });
    EXPECT_TRUE(notify::send_tg_message("x"));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    stopper.join();
    EXPECT_EQ(server.requests().size(), c.stop_after_request ? 1u : 0u);
    EXPECT_EQ(kept(), c.delivered ? 0u : 1u);
    EXPECT_EQ(count("[INFO] Уведомление в телеграм успешно отправлено"), c.delivered ? 1u : 0u);
    EXPECT_EQ(count("[WARNING] Отправка уведомления прервана: служба останавливается"), c.delivered ? 0u : 1u);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.under);
    std::printf("%s: stop to end of the send: %lld ms\n", c.name, static_cast<long long>(took.count()));
  }
}

// The notice of an outbox round whose answer is on its way when the stop comes: it
// leaves the outbox, and the round ends there.
TEST_F(Delivery, AStopInTheOutboxRoundLetsTheNoticeInFlightBeAnswered) {
  TlsServer server(TlsServer::Steps{Document::array(
                       {{{"status", 200}, {"body", kOk}, {"delay", 0.2}}, {{"status", 200}, {"body", kOk}}})},
                   certs_, "server");
  outbox_settings(server.url());
  Document notices = Document::array();
  for (const char* t : {"a", "b", "c"}) notices.push_back({{"time", "2024-05-01 09:00:00"}, {"text", t}});
  write_file(notify::outbox_name, settings::to_json_text(Document{{"notices", notices}}));
  ScopedStopRequest scope;
  std::thread stopper([&] {
    for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
    request_stop();
  });
  notify::send_outbox();
  stopper.join();
  EXPECT_EQ(server.requests().size(), 1u);
  const Document left = Document::parse(read_file(notify::outbox_name))["notices"];
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["text"], "b");
  EXPECT_EQ(count("[INFO] Уведомление в телеграм успешно отправлено"), 1u);
  EXPECT_EQ(count("[WARNING] Отправка уведомления прервана: служба останавливается"), 0u);
  EXPECT_EQ(count("[WARNING] Повторная отправка сохранённых уведомлений прервана: служба останавливается"), 1u);
}

#if !defined(_WIN32)  // the stand-ins run on Linux only
TEST_F(Delivery, WithoutAProxySettingTheEnvironmentsProxyIsNotUsed) {
  TlsServer server(certs_, "server", {{200, kOk}});
  outbox_settings(server.url());
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "http_proxy"};
  for (const char* name : names) ::setenv(name, "http://127.0.0.1:1", 1);
  ::setenv("no_proxy", "", 1);
  const bool sent = notify::send_tg_message("x");
  for (const char* name : names) ::unsetenv(name);
  ::unsetenv("no_proxy");
  EXPECT_TRUE(sent);
  EXPECT_EQ(server.requests().size(), 1u) << "straight to the stand-in";
  EXPECT_EQ(kept(), 0u);
  EXPECT_EQ(count("[INFO] Уведомление в телеграм успешно отправлено"), 1u);
}
#endif

// Kept notices wait while notifications are off.
TEST_F(Delivery, KeptNoticesWaitWhileNotificationsAreOff) {
  TlsServer server(certs_, "server", {{200, kOk}});
  outbox_settings(server.url(), {{"enabled", 0}});
  write_file(notify::outbox_name, settings::to_json_text(Document{
                                      {"notices", {{{"time", "2024-05-01 09:00:00"}, {"text", "kept"}}}}}));
  notify::send_outbox();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(kept(), 1u);
}

TEST_F(Delivery, AStopInTheOutboxRoundEndsItBetweenTwoNotices) {
  TlsServer server(certs_, "server", {{200, kOk}, {200, kOk}, {200, kOk}});
  outbox_settings(server.url());
  Document notices = Document::array();
  for (const char* t : {"a", "b", "c"}) notices.push_back({{"time", "2024-05-01 09:00:00"}, {"text", t}});
  write_file(notify::outbox_name, settings::to_json_text(Document{{"notices", notices}}));
  ScopedStopRequest scope;
  clock_.on_wait = [](std::size_t) { request_stop(); };  // the pacing pause after the first
  notify::send_outbox();
  EXPECT_EQ(server.requests().size(), 1u);
  const Document left = Document::parse(read_file(notify::outbox_name))["notices"];
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["text"], "b");
  EXPECT_EQ(count("[WARNING] Отправка уведомления прервана: служба останавливается"), 1u);
}

#if !defined(_WIN32)
// Killed after each delivered notice of a round of five, and started again: each
// arrives once. A child process runs the round and is killed at its first pause
// after a delivery, the point where the next notice would be tried.
TEST_F(Delivery, KilledAfterEachDeliveredNoticeEveryNoticeArrivesOnce) {
  TlsServer server(certs_, "server", {{200, kOk}, {200, kOk}, {200, kOk}, {200, kOk}, {200, kOk}});
  outbox_settings(server.url());
  Document notices = Document::array();
  for (int i = 1; i <= 5; ++i) notices.push_back({{"time", "2024-05-01 09:00:00"}, {"text", "n" + std::to_string(i)}});
  write_file(notify::outbox_name, settings::to_json_text(Document{{"notices", notices}}));
  int killed = 0;
  for (int run = 0; run < 10 && kept() > 0; ++run) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      clock_.on_wait = [](std::size_t) { std::raise(SIGKILL); };
      notify::send_outbox();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
  }
  Lines texts;
  for (const auto& r : server.requests()) texts.push_back(r.substr(r.find("&text=") + 6, 2));
  EXPECT_EQ(texts, (Lines{"n1", "n2", "n3", "n4", "n5"}));
  EXPECT_EQ(killed, 4);
  EXPECT_EQ(kept(), 0u);
}
#endif

// The pacing, through the clock seam: the clock moves only by the waits.
class Pacing : public NotifierTest {
 protected:
  void SetUp() override {
    NotifierTest::SetUp();
    clock_.still = false;
    transport_ = [this](const notify::HttpRequest&) {
      at_.push_back(platform::clock().now());
      return notify::HttpAnswer{200, kOk, ""};
    };
    use_transport(transport_);
  }
  void keep(int n, const std::string& chat) {
    Document n_settings = plain({{"outbox_days", 3}, {"enabled", 1}});
    n_settings["authentication"]["chat_id"] = chat;
    write_settings(n_settings);
    Document notices = Document::array();
    for (int i = 0; i < n; ++i) notices.push_back({{"time", "2024-05-01 09:00:00"}, {"text", std::to_string(i)}});
    write_file(notify::outbox_name, settings::to_json_text(Document{{"notices", notices}}));
  }
  notify::Transport transport_;
  std::vector<std::chrono::system_clock::time_point> at_;
};

TEST_F(Pacing, TwentyFiveToAGroupLeaveNoMoreThanTwentyAMinute) {
  keep(25, "-100777");
  notify::send_outbox();
  ASSERT_EQ(at_.size(), 25u);
  for (std::size_t i = 0; i + 20 < at_.size(); ++i) EXPECT_GE(at_[i + 20] - at_[i], 60s) << i;
  for (std::size_t i = 0; i + 1 < at_.size(); ++i) EXPECT_GE(at_[i + 1] - at_[i], 1s) << i;
}

TEST_F(Pacing, APrivateChatGetsOneASecond) {
  keep(25, "777");
  notify::send_outbox();
  ASSERT_EQ(at_.size(), 25u);
  for (std::size_t i = 0; i + 1 < at_.size(); ++i) EXPECT_GE(at_[i + 1] - at_[i], 1s) << i;
  EXPECT_LT(at_.back() - at_.front(), 30s) << "no more pacing than a private chat needs";
}

TEST_F(Pacing, RetryAfterHoldsTheChatOnTopOfThePace) {
  int n = 0;
  transport_ = [&](const notify::HttpRequest&) {
    at_.push_back(platform::clock().now());
    return ++n == 2 ? notify::HttpAnswer{429, R"({"ok":false,"description":"Too Many Requests","parameters":{"retry_after":30}})", ""}
                    : notify::HttpAnswer{200, kOk, ""};
  };
  keep(3, "-100777");
  notify::send_outbox();
  ASSERT_EQ(at_.size(), 4u);
  EXPECT_GE(at_[2] - at_[1], 30s);
  EXPECT_GE(at_[3] - at_[2], 1s);
}

// A retry_after longer than any turn is waited for keeps the notice, and the chat
// stays held for the whole of it: the next notice to it waits too. The hold outlives
// a clock set back, and no retry_after, however large, breaks the arithmetic.
TEST_F(Pacing, ALongRetryAfterHoldsTheChatForItsWholeLength) {
  struct Case {
    const char* name;
    const char* retry_after;
    std::chrono::seconds clock_moves;  // between the refused round and the next
  };
  const Case cases[] = {
      {"five minutes", "300", 0s},
      {"five minutes, the clock set back an hour", "300", -1h},
      {"longer than time points can hold", "99999999999", 0s},
      {"the largest integer", "9223372036854775807", 10min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notify::ScopedFreshPacingForTesting fresh_chat;
    at_.clear();
    int n = 0;
    const std::string too_many =
        std::string(R"({"ok":false,"description":"Too Many Requests","parameters":{"retry_after":)") + c.retry_after + "}}";
    transport_ = [&](const notify::HttpRequest&) {
      at_.push_back(platform::clock().now());
      return ++n == 1 ? notify::HttpAnswer{429, too_many, ""} : notify::HttpAnswer{200, kOk, ""};
    };
    keep(2, "777");
    notify::send_outbox();
    ASSERT_EQ(at_.size(), 1u);
    EXPECT_EQ(Document::parse(read_file(notify::outbox_name))["notices"].size(), 2u) << "kept";
    clock_.set(platform::clock().now() + c.clock_moves);
    notify::send_outbox();
    EXPECT_EQ(at_.size(), 1u) << "the chat is still held";
  }
}

#if !defined(_WIN32)
// An outbox that can be read but not rewritten (a full disk, simulated with a
// file-size limit): a delivered notice could not leave it, so nothing is sent from
// it, however many rounds; and a notice that cannot be written to it is not kept.
class UnwritableOutbox : public NotifierTest {
 protected:
  void SetUp() override {
    NotifierTest::SetUp();
    transport_ = [this](const notify::HttpRequest& r) {
      sent_.push_back(r.url.substr(r.url.find("&text=") + 6));
      return notify::HttpAnswer{answer_status_, answer_status_ == 200 ? kOk : R"({"ok":false,"description":"Bad Gateway"})", ""};
    };
    use_transport(transport_);
    write_settings(plain({{"outbox_days", 3}, {"enabled", 1}, {"max_attempts", 1}}));
  }
  // Runs `f` while no file may grow beyond a byte.
  template <class F>
  void unwritable(F f) {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    f();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
  }
  notify::Transport transport_;
  Lines sent_;
  int answer_status_ = 200;
};

TEST_F(UnwritableOutbox, SendsNoKeptNoticeTwice) {
  Document notices = Document::array();
  for (const char* t : {"a", "b", "c"}) notices.push_back({{"time", "2024-05-01 09:00:00"}, {"text", t}});
  write_file(notify::outbox_name, settings::to_json_text(Document{{"notices", notices}}));
  unwritable([] {
    notify::send_outbox();
    notify::send_outbox();  // the next cycle
  });
  const Document left = Document::parse(read_file(notify::outbox_name));
  Lines kept;
  for (const auto& n : left["notices"]) kept.push_back(n["text"]);
  Lines sorted = sent_;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a notice sent twice";
  for (const auto& t : sent_) EXPECT_EQ(std::count(kept.begin(), kept.end(), t), 0) << t << " sent and still kept";
  EXPECT_EQ(sent_.size() + kept.size(), 3u);
}

TEST_F(UnwritableOutbox, ANoticeThatCannotBeWrittenIsNotReportedAsKept) {
  answer_status_ = 502;
  bool kept = true;
  unwritable([&] { kept = notify::send_tg_message("x"); });
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_FALSE(kept) << "the FN watch would count the warning as given";
  EXPECT_FALSE(exists(notify::outbox_name));
}
#endif

}  // namespace
}  // namespace zerlin::test
