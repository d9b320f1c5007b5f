// The notifier's composition, credentials and retries over a scripted transport.
#include <gtest/gtest.h>

#include "base/stop.h"
#include "base/testing.h"
#include "notify/notifier_fixture.h"
#include "notify/telegram.h"
#include "notify/testing.h"

namespace zerlin::test {
namespace {

using settings::Document;
using Lines = std::vector<std::string>;

// Parsed and logged, this body appears as {'ok': True, 'result': {'message_id': 5}}, which the
// retry test expects literally, so a change here has to be made there too.
const std::string kAccepted = R"({"ok":true,"result":{"message_id":5}})";

// Answers in turn; an answer with `error` set stands for no connection.
struct ScriptedTransport {
  // Needs at least one entry. The last one repeats for further calls, so a single no_connection()
  // stands for a server that stays unreachable through every attempt.
  std::vector<notify::HttpAnswer> answers;
  // The empty default lets tests brace-initialise the struct with the answers alone.
  std::vector<std::string> urls = {};
  notify::Transport fn() {
    // The lambda holds a pointer to this struct, so the struct must stay in place and alive for as
    // long as a request can be made through the transport.
    return [this](const notify::HttpRequest& r) {
      urls.push_back(r.url);
      // The URL is pushed first, so urls.size() is the number of this call counted from 1. With
      // two answers, calls 1, 2 and 3 give min(1,2)-1 = 0, min(2,2)-1 = 1 and min(3,2)-1 = 1.
      return answers[std::min(urls.size(), answers.size()) - 1];
    };
  }
};

notify::HttpAnswer ok_answer() { return {200, kAccepted, ""}; }
notify::HttpAnswer no_connection(const std::string& url) { return {0, "", "Couldn't connect to server: " + url}; }

// Adds a home for the scripted transport: fn() returns a temporary, while use_transport() needs an
// object that lives until the test ends or another transport replaces it.
class NotifierLogicTest : public NotifierTest {
 protected:
  // May be called again within one test: the loops below install a fresh script for each case,
  // which also starts its list of URLs empty.
  void use(ScriptedTransport& t) {
    fn_ = t.fn();
    use_transport(fn_);
  }
  notify::Transport fn_;
};

// An absent identifier is written as the word None, an empty one as nothing after its label. The
// arguments follow the order of the lines: text, RMS, TV, AD, LM.
TEST(NotifierCompose, TheTestExampleByteForByte) {
  EXPECT_EQ(notify::compose_message("Тест", std::nullopt, "417", "852", std::nullopt),
            "Тест\n\nRMS: None\nTV: 417\nAD: 852\nLM: None\n");
  EXPECT_EQ(notify::compose_message("", "", "", "", ""), "\n\nRMS: \nTV: \nAD: \nLM: \n");
}

// Two of the four identifiers are planted, one as a number in the registry and one in a UTF-8 file
// under a Cyrillic profile name. The other two have no source here and must come out as None, not
// stop the message.
TEST_F(NotifierLogicTest, SendComposesWithTheHostIdentifiers) {
  reg_.hklm64.at("SOFTWARE\\TeamViewer").values["ClientID"] = std::uint64_t{417};
  write_file(native("Users\\Анна\\AppData\\Roaming\\anydesk\\system.conf"), "ad.anynet.id=852\n");
  write_settings(plain());
  ScriptedTransport t{{ok_answer()}};
  use(t);
  notify::send_tg_message("Тест");
  ASSERT_EQ(t.urls.size(), 1u);
  // The whole address is compared, so the order of the parameters counts as well. Line breaks
  // become %0A, the colon %3A and the space after it a plus sign; each Cyrillic letter gives two
  // escaped bytes.
  EXPECT_EQ(t.urls[0], "https://api.telegram.org/bot" + kBotToken +
                           "/sendMessage?chat_id=-100777&text="
                           "%D0%A2%D0%B5%D1%81%D1%82%0A%0ARMS%3A+None%0ATV%3A+417%0AAD%3A+852%0ALM%3A+None%0A");
}

TEST_F(NotifierLogicTest, FormEncodingOfTheText) {
  write_settings(plain());
  ScriptedTransport t{{ok_answer()}};
  use(t);
  // request_tg_message() sends the text as given. The identifier block is added by
  // send_tg_message(), so the expected value holds this text alone.
  notify::request_tg_message("a b&c=d/e?f+g#h%i~j.k_l-m\r\nя");
  ASSERT_EQ(t.urls.size(), 1u);
  // Letters and ~ . _ - pass unchanged and a space becomes a plus, so a literal plus has to become
  // %2B to stay distinct. Both bytes of the line break are kept as %0D%0A.
  EXPECT_EQ(t.urls[0].substr(t.urls[0].find("&text=")),
            "&text=a+b%26c%3Dd%2Fe%3Ff%2Bg%23h%25i~j.k_l-m%0D%0A%D1%8F");
}

TEST_F(NotifierLogicTest, NewFileCredentialsAreSentEmptyAndTheRefusalLogged) {
  write_settings(Document::object());  // encryption false, empty token and chat
  ScriptedTransport t{{{404, R"({"ok":false,"error_code":404,"description":"Not Found"})", ""}}};
  use(t);
  auto answer = notify::request_tg_message("Hi");
  // A refusal is still an answer: the optional holds the parsed object with ok false. It would be
  // empty only if no usable answer came, and the next line dereferences it.
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], false);
  EXPECT_EQ(t.urls, Lines{"https://api.telegram.org/bot/sendMessage?chat_id=&text=Hi"});
  EXPECT_EQ(notifier_entries(), (Lines{"[DEBUG] Ответ от API Telegram:",
                                       "[DEBUG] {'ok': False, 'error_code': 404, 'description': 'Not Found'}",
                                       "[ERROR] Не удалось отправить уведомление: Not Found"}));
  // The API has answered, so there is no retry and no pause, although the default settings allow
  // several attempts.
  EXPECT_TRUE(clock_.waits.empty());
}

TEST_F(NotifierLogicTest, EncryptedCredentials) {
  Document tokens = Document::parse(slurp(platform::to_path(notify_fixture("tokens.json"))));
  // The key is written with a line break at its end, so the cases also show that reading it copes
  // with one.
  write_file("fernet.key", tokens["key"].get<std::string>() + "\n");
  // Looks a token up by its case name in the fixture. An unknown name gives a null value, so a
  // misspelt name shows up as a failed decoding in the case that uses it.
  auto token_of = [&](const std::string& name) {
    for (const auto& c : tokens["cases"])
      if (c["name"] == name) return c["token"];
    return Document();
  };
  // This token appears only after decryption, so the base fixture doesn't know it. Adding it makes
  // TearDown search the logs for it too.
  secrets_.push_back("AAH-bot-token_example");
  struct Case {
    const char* name;
    Document authentication;
    std::string path;  // of the request, up to the text
    // One error is logged for each credential that can't be decoded. In the last case neither
    // "t:1" nor "5" is an encrypted token, so it expects 2.
    size_t decode_errors;
  };
  // The two credentials fail differently: an undecodable bot token is sent as the word None, while
  // an undecodable chat removes the chat_id parameter. In both cases the request is still made.
  const Case cases[] = {
      {"encryption missing: both are tokens",
       {{"bot_token", token_of("bot token")}, {"chat_id", token_of("chat number")}},
       "/bot123456789:AAH-bot-token_example/sendMessage?chat_id=-1001234567890&",
       0},
      {"encryption 1",
       {{"encryption", 1}, {"bot_token", token_of("bot token")}, {"chat_id", token_of("chat number")}},
       "/bot123456789:AAH-bot-token_example/sendMessage?chat_id=-1001234567890&",
       0},
      {"encryption as the text \"1\"",
       {{"encryption", "1"}, {"bot_token", token_of("bot token")}, {"chat_id", token_of("Cyrillic text")}},
       "/bot123456789:AAH-bot-token_example/sendMessage?chat_id=%D0%A2%D0%B5%D1%81%D1%82%D0%BE%D0%B2%D1%8B%D0%B9+"
       "%D1%87%D0%B0%D1%82&",
       0},
      {"a token of another key is sent as None",
       {{"bot_token", token_of("another key")}, {"chat_id", token_of("chat number")}},
       "/botNone/sendMessage?chat_id=-1001234567890&",
       1},
      {"an undecodable chat leaves the parameter out",
       {{"bot_token", token_of("bot token")}, {"chat_id", token_of("a tampered byte")}},
       "/bot123456789:AAH-bot-token_example/sendMessage?",
       1},
      {"encryption 0 with a number as chat", {{"encryption", 0}, {"bot_token", "t:1"}, {"chat_id", -100}},
       "/bott:1/sendMessage?chat_id=-100&", 0},
      {"encryption unconvertible counts as 1",
       {{"encryption", "no"}, {"bot_token", "t:1"}, {"chat_id", "5"}},
       "/botNone/sendMessage?",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Document doc = settings::service_data();
    // Replaces the whole object. write_settings() would merge the members over the defaults, and
    // the cases without "encryption" would silently get the default value back.
    doc["notification"]["authentication"] = c.authentication;
    write_file("service.json", doc.dump());
    ScriptedTransport t{{ok_answer()}};
    use(t);
    notify::request_tg_message("x");
    ASSERT_EQ(t.urls.size(), 1u);
    // Each path ends in & or ?, whichever precedes the text, so a missing chat must give "?text=x"
    // with no stray separator.
    EXPECT_EQ(t.urls[0], "https://api.telegram.org" + c.path + "text=x");
    auto lines = notifier_entries();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ERROR] Не удалось дешифровать данные для подключения к боту"),
              static_cast<long>(c.decode_errors));
  }
}

// Missing members are treated unlike empty ones: empty credentials are sent as they are, but an
// absent one stops the send before any request.
TEST_F(NotifierLogicTest, MissingCredentialMembersStopTheSend) {
  struct Case {
    const char* name;
    std::function<void(Document&)> edit;
  };
  const Case cases[] = {
      {"no chat_id", [](Document& d) { d["notification"]["authentication"].erase("chat_id"); }},
      {"no bot_token", [](Document& d) { d["notification"]["authentication"].erase("bot_token"); }},
      {"no authentication", [](Document& d) { d["notification"].erase("authentication"); }},
      {"no notification", [](Document& d) { d.erase("notification"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the complete defaults, so that each case lacks just the member it names.
    Document doc = settings::service_data();
    c.edit(doc);
    write_file("service.json", doc.dump());
    ScriptedTransport t{{ok_answer()}};
    use(t);
    notify::send_tg_message("x");
    EXPECT_TRUE(t.urls.empty());
    auto lines = notifier_entries();
    Lines errors;
    // Only errors are compared, since entries of other levels may stand between them. Their order
    // matters: first the credentials, then the message that could not be formed.
    for (const auto& l : lines)
      if (l.rfind("[ERROR]", 0) == 0) errors.push_back(l);
    EXPECT_EQ(errors, (Lines{"[ERROR] Не удалось дешифровать данные для подключения к боту",
                             "[ERROR] Не удалось сформировать сообщение для отправки уведомления"}));
  }
}

TEST_F(NotifierLogicTest, RetriesWithADoublingDelay) {
  // The simulated connection error carries the token in its address, so each failing attempt also
  // gives TearDown's search of the logs something to find.
  const std::string refused = "https://api.telegram.org/bot" + kBotToken + "/sendMessage";
  struct Case {
    const char* name;
    Document settings;
    std::vector<notify::HttpAnswer> answers;
    // Requests that reach the transport; 0 means that the loop of attempts is never entered.
    size_t attempts;
    std::vector<std::chrono::milliseconds> sleeps;
    Lines lines;
    bool stop_in_second_wait = false;
  };
  // Expected warning after failed attempt n, with the configured pause d in seconds. It names the
  // doubled delay even where the real wait differs: delay 0 warns of 0 but waits 1 second.
  auto warn = [](int n, long long d) {
    return "[WARNING] Попытка (" + std::to_string(n) + ") отправить уведомление не удалась. Повторная попытка через (" +
           std::to_string(d) + ") секунд";
  };
  const std::string request_error = "[ERROR] Не удалось сделать запрос к API Telegram";
  const std::string cannot_send = "[ERROR] Не удалось сформировать сообщение для отправки уведомления";
  // The delay doubles after each failure and none follows the last: five attempts from 10 wait 10,
  // 20, 40 and 80 seconds. A delay of 2^62 seconds would not fit in 64 bits as milliseconds, hence
  // the wait in parts. A body that isn't a JSON object counts as a failed attempt, even with
  // status 200; an object with ok false ends the send.
  const Case cases[] = {
      {"all five fail with the defaults", plain(), {no_connection(refused)}, 5, seconds({10, 20, 40, 80}),
       {warn(1, 10), warn(2, 20), warn(3, 40), warn(4, 80), request_error}},
      {"max_attempts as the text five", plain({{"max_attempts", "five"}}), {no_connection(refused)}, 5,
       seconds({10, 20, 40, 80}), {warn(1, 10), warn(2, 20), warn(3, 40), warn(4, 80), request_error}},
      {"max_attempts 1", plain({{"max_attempts", 1}}), {no_connection(refused)}, 1, {}, {request_error}},
      {"max_attempts 0", plain({{"max_attempts", 0}}), {no_connection(refused)}, 0, {}, {}},
      {"max_attempts -3", plain({{"max_attempts", -3}}), {no_connection(refused)}, 0, {}, {}},
      // No pause of its own, but still one message a second to the chat.
      {"delay 0", plain({{"max_attempts", 3}, {"delay", 0}}), {no_connection(refused)}, 3, seconds({1, 1}),
       {warn(1, 0), warn(2, 0), request_error}},
      {"delay \"3\"", plain({{"max_attempts", 3}, {"delay", "3"}}), {no_connection(refused)}, 3, seconds({3, 6}),
       {warn(1, 3), warn(2, 6), request_error}},
      // Waited through in parts of at most 0xFFFFFFFE ms; a stop request ends it.
      {"a huge delay is waited until a stop request", plain({{"max_attempts", 3}, {"delay", 4611686018427387904LL}}),
       {no_connection(refused)}, 1, {std::chrono::milliseconds(0xFFFFFFFE), std::chrono::milliseconds(0xFFFFFFFE)},
       {"[WARNING] Попытка (1) отправить уведомление не удалась. Повторная попытка через (4611686018427387904) секунд",
        "[WARNING] Отправка уведомления прервана: служба останавливается"},
       true},
      {"negative delay ends the send", plain({{"delay", -5}}), {no_connection(refused)}, 1, {},
       {warn(1, -5), cannot_send}},
      {"an answer that is not JSON is retried", plain(),
       {{502, "<html>Bad Gateway</html>", ""}, ok_answer()}, 2, seconds({10}),
       {warn(1, 10), "[DEBUG] Ответ от API Telegram:", "[DEBUG] {'ok': True, 'result': {'message_id': 5}}",
        "[INFO] Уведомление в телеграм успешно отправлено", "[DEBUG] ", "", "x", "", "RMS: None", "TV: None",
        "AD: None", "LM: None", ""}},
      {"an answer that is not an object is retried", plain({{"max_attempts", 2}}), {{200, "[1, 2]", ""}}, 2,
       seconds({10}),
       {"[DEBUG] Ответ от API Telegram:", "[DEBUG] [1, 2]", warn(1, 10), "[DEBUG] Ответ от API Telegram:",
        "[DEBUG] [1, 2]", request_error}},
      {"a refusal is never retried", plain(), {{400, R"({"ok":false})", ""}}, 1, {},
       {"[DEBUG] Ответ от API Telegram:", "[DEBUG] {'ok': False}", "[ERROR] Не удалось отправить уведомление: None"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_settings(c.settings);
    // The clock is shared by all cases, so the waits of the previous one have to go before this
    // one is compared.
    clock_.waits.clear();
    notify::ScopedFreshPacingForTesting fresh_chat;  // each case from a fresh chat
    // Called for its effect: entries written so far are consumed and don't count towards this
    // case.
    new_entries();
    // The stop requested by the huge delay case must not outlast it, since the cases after it
    // still expect to send.
    ScopedStopRequest stop;
    // n is the number of the wait within this case. Stopping during the second leaves two recorded
    // parts, which proves that the long delay continues after its first part.
    clock_.on_wait = [&](std::size_t n) {
      if (c.stop_in_second_wait && n == 2) request_stop();
    };
    ScriptedTransport t{c.answers};
    use(t);
    notify::send_tg_message("x");
    EXPECT_EQ(t.urls.size(), c.attempts);
    EXPECT_EQ(clock_.waits, c.sleeps);
    auto lines = notifier_entries();
    // The host lookups' own lines come first.
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      // These three fragments cover the retry warnings, the lines about the API and the closing
      // results. From the first match on everything is compared, including the lines of the
      // message text.
      return l.find("Попытка") != std::string::npos || l.find("API Telegram") != std::string::npos ||
             l.find("уведомлен") != std::string::npos;
    });
    // With max_attempts 0 or below nothing matches, first equals end and the list is empty, as
    // those cases expect.
    EXPECT_EQ(Lines(first, lines.end()), c.lines);
  }
}

// The bot token is part of the address: it goes out over HTTPS or not at all.
TEST_F(NotifierLogicTest, OnlyHttpsAddressesAreUsed) {
  // Lets TearDown also search for the password that one of the addresses below contains.
  secrets_.push_back("pass-secret");
  struct Case {
    const char* name;
    std::string api_url;
    std::string shown;  // in the error line; empty: the request is made
  };
  // The scheme is matched without regard to case, but the error shows the address as it was
  // written. Only the secret part is masked, so the setting can still be recognised.
  const Case cases[] = {
      {"http", "http://api.telegram.org", "http://api.telegram.org"},
      {"http in capitals", "HTTP://api.telegram.org", "HTTP://api.telegram.org"},
      {"no scheme, which libcurl would take for http", "api.telegram.org", "api.telegram.org"},
      {"another scheme", "ftp://api.telegram.org", "ftp://api.telegram.org"},
      {"a scheme cut short", "https:/api.telegram.org", "https:/api.telegram.org"},
      {"the token written into the address", "http://api.telegram.org/bot" + kBotToken,
       "http://api.telegram.org/bot********"},
      {"a password in the address", "http://user:pass-secret@h:1", "http://user:********@h:1"},
      {"https", "https://api.telegram.org", ""},
      {"https in capitals", "HTTPS://api.telegram.org/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_settings(plain({{"api_url", c.api_url}}));
    ScriptedTransport t{{ok_answer()}};
    use(t);
    auto answer = notify::request_tg_message("x");
    auto lines = notifier_entries();
    if (c.shown.empty()) {
      EXPECT_TRUE(answer);
      ASSERT_EQ(t.urls.size(), 1u);
      EXPECT_EQ(t.urls[0].rfind(c.api_url.substr(0, 13), 0), 0u) << t.urls[0];
      continue;
    }
    EXPECT_FALSE(answer);
    EXPECT_TRUE(t.urls.empty());
    // The comparison covers all entries: a bad address gives this single error, with no retry
    // warning before it.
    EXPECT_EQ(lines, Lines{"[ERROR] Некорректный адрес API Telegram в notification.api_url: " + c.shown});
    auto details = detail_lines();
    ASSERT_FALSE(details.empty());
    EXPECT_NE(details.back().find("only https://"), std::string::npos) << details.back();
  }
}

// Whatever address reaches libcurl, it speaks HTTPS only.
TEST(NotifierTransport, LibcurlSpeaksOnlyHttps) {
  for (const char* url : {"http://127.0.0.1:1/bot1/sendMessage", "HTTP://127.0.0.1:1/", "ftp://127.0.0.1:1/",
                          "file:///etc/hostname", "127.0.0.1:1/bot1/sendMessage"}) {
    SCOPED_TRACE(url);
    notify::HttpRequest request;
    request.url = url;
    // Calls the real transport directly, past both the script and the check of api_url that the
    // test above covers.
    notify::HttpAnswer answer = notify::curl_get(request);
    // This is libcurl's own text for a scheme it may not use. An error about connecting would mean
    // that the scheme had been accepted, so checking for just any error would not be enough.
    EXPECT_NE(answer.error.find("Unsupported protocol"), std::string::npos) << answer.error;
    EXPECT_TRUE(answer.body.empty());
  }
}

TEST_F(NotifierLogicTest, TheTokenIsMaskedInFailureDetails) {
  write_settings(plain({{"max_attempts", 1}}));
  ScriptedTransport t{{no_connection("https://api.telegram.org/bot" + kBotToken + "/sendMessage")}};
  use(t);
  notify::request_tg_message("x");
  auto details = detail_lines();
  ASSERT_FALSE(details.empty());
  // Looking for the mask is needed besides TearDown's search: that search would also pass if the
  // failure had never been logged.
  bool masked = false;
  // The path around the mask must survive, so that only the token itself is replaced.
  for (const auto& d : details) masked = masked || d.find("/bot********/sendMessage") != std::string::npos;
  EXPECT_TRUE(masked) << "details: " << testing::PrintToString(details);
  // TearDown checks that the token itself is nowhere in the logs.
}

}  // namespace
}  // namespace zerlin::test
