// The outbox: a notice that got no answer is kept (without the bot's credentials)
// when notification.outbox_days is above 0, and sent again later, oldest first,
// until it goes through or is too old.
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/timestamp.h"
#include "notify/notifier_fixture.h"
#include "notify/outbox.h"
#include "notify/telegram.h"
#include "notify/testing.h"
#include "platform/path.h"
#include "settings/store.h"

namespace zerlin::test {
namespace {

using settings::Document;
using Lines = std::vector<std::string>;

notify::HttpAnswer accepted() { return {200, R"({"ok":true,"result":{"message_id":5}})", ""}; }
// An answer that declines the notice, unlike no_answer() below. It is not retried within a send,
// but the outbox keeps the notice all the same.
notify::HttpAnswer refused() { return {400, R"({"ok":false,"description":"Bad Request: chat not found"})", ""}; }
notify::HttpAnswer no_answer() { return {0, "", "Couldn't connect to server"}; }

// Every request is recorded and answered by answer_, which a test can swap at any moment without
// installing a new transport.
class Outbox : public NotifierTest {
 protected:
  void SetUp() override {
    NotifierTest::SetUp();
    // A fixed time makes the stamps of kept notices and their ages predictable. It has to follow
    // the base SetUp, which prepares the clock.
    clock_.set(local_time(2024, 5, 1, 10, 0, 0));
    urls_.clear();
    answer_ = [](std::size_t) { return accepted(); };
    transport_ = [this](const notify::HttpRequest& r) {
      // Recorded before answer_ is asked, so the first request has n = 1.
      urls_.push_back(r.url);
      return answer_(urls_.size());
    };
    use_transport(transport_);
  }
  // `outbox_days` null: the member absent.
  void settings_with(const Document& outbox_days, Document extra = Document::object()) {
    Document n = plain(extra);
    // Set after plain(), so it wins over a max_attempts in `extra`. "enabled", by contrast, is
    // only filled in where `extra` leaves it out.
    n["max_attempts"] = 3;
    if (!n.contains("enabled")) n["enabled"] = 1;
    if (!outbox_days.is_null()) n["outbox_days"] = outbox_days;
    write_settings(n);
  }
  Document outbox() const { return Document::parse(read_file(notify::outbox_name)); }
  // The order given is the order in the file; the tests list the oldest notice first.
  void write_outbox(const std::vector<std::pair<std::string, std::string>>& notices) {
    Document doc = {{"notices", Document::array()}};
    for (const auto& [time, text] : notices) doc["notices"].push_back({{"time", time}, {"text", text}});
    write_file(notify::outbox_name, settings::to_json_text(doc));
  }
  // The text parameter of each request, decoded enough to compare the ASCII texts used here.
  Lines texts() const {
    Lines out;
    // The text is the last parameter, so all that follows the six characters of "&text=" belongs
    // to it.
    for (const auto& u : urls_) out.push_back(u.substr(u.find("&text=") + 6));
    return out;
  }
  // Compares whole lines, level prefix included, over the log so far and not just the newest
  // entries.
  bool logged(const std::string& line) {
    auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // n counts requests from 1 since urls_ was last cleared, so clearing that list also restarts the
  // numbering.
  std::function<notify::HttpAnswer(std::size_t n)> answer_;
  std::vector<std::string> urls_;
  // A member because use_transport() needs the transport to outlive the call.
  notify::Transport transport_;
};

TEST_F(Outbox, ANoticeWithoutAnswerIsKeptWithoutTheCredentials) {
  settings_with(3);
  answer_ = [](std::size_t) { return no_answer(); };
  notify::send_tg_message("Срок действия ФН истекает");

  EXPECT_EQ(urls_.size(), 3u) << "every attempt was made first";
  // The raw bytes are searched as well as the parsed members, so a credential would be found
  // wherever in the file it stood.
  const std::string bytes = read_file(notify::outbox_name);
  const Document kept = outbox();
  ASSERT_EQ(kept["notices"].size(), 1u);
  EXPECT_EQ(kept["notices"][0]["time"], "2024-05-01 10:00:00");
  // The composed text, identifier block included, as it was first sent.
  const std::string text = kept["notices"][0]["text"].get<std::string>();
  // The identifiers are fixed at the first sending: the stored text already carries the block and
  // is later sent as it is.
  EXPECT_EQ(text.rfind("Срок действия ФН истекает\n\nRMS: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nLM: "), std::string::npos) << text;
  EXPECT_EQ(bytes.find(kBotToken), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("-100777"), std::string::npos) << "nor the chat";
  EXPECT_TRUE(logged("[INFO] Уведомление сохранено для повторной отправки"));
}

TEST_F(Outbox, WhatIsKept) {
  // Keeping depends on outbox_days being above 0 and on at least one attempt having been made
  // without success. Whether there was no answer or a refusal makes no difference.
  struct Case {
    const char* name;
    Document outbox_days;  // null: absent
    Document max_attempts;
    notify::HttpAnswer answer;
    bool kept;
  };
  const Case cases[] = {
      {"no answer, outbox_days 3", 3, 3, no_answer(), true},
      {"no answer, outbox_days as the text 1", "1", 3, no_answer(), true},
      {"no answer, outbox_days 0: given up as before", 0, 3, no_answer(), false},
      {"no answer, outbox_days absent", nullptr, 3, no_answer(), false},
      {"no answer, outbox_days negative", -2, 3, no_answer(), false},
      {"refused: not retried, but kept for a corrected token or chat id", 3, 3, refused(), true},
      {"accepted", 3, 3, accepted(), false},
      {"max_attempts 0: nothing was tried", 3, 0, no_answer(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check at the end of the loop needs a folder without the outbox file that an earlier case
    // may have left.
    next_case();
    // Built by hand because settings_with() fixes max_attempts at 3, and here it varies.
    Document n = plain();
    n["max_attempts"] = c.max_attempts;
    if (!c.outbox_days.is_null()) n["outbox_days"] = c.outbox_days;
    write_settings(n);
    answer_ = [&](std::size_t) { return c.answer; };
    notify::send_tg_message("Тест");
    // The file's mere existence is the measure: a send with nothing to keep must not create even
    // an empty outbox.
    EXPECT_EQ(exists(notify::outbox_name), c.kept);
  }
}

TEST_F(Outbox, KeptNoticesGoOutOldestFirstAndLeave) {
  settings_with(3);
  write_outbox({{"2024-04-30 09:00:00", "first"}, {"2024-04-30 12:00:00", "second"}});
  notify::send_outbox();

  // The exact texts also show that no second identifier block is added when a kept notice is sent
  // again.
  EXPECT_EQ(texts(), (Lines{"first", "second"}));
  // After the last notice has gone the file stays, with an empty list.
  EXPECT_EQ(outbox(), (Document{{"notices", Document::array()}}));
  EXPECT_TRUE(logged("[INFO] Повторная отправка уведомления от 2024-04-30 09:00:00"));
  EXPECT_TRUE(logged("[INFO] Уведомление в телеграм успешно отправлено"));
}

TEST_F(Outbox, StillNoAnswerKeepsTheRestForTheNextRound) {
  settings_with(3);
  write_outbox({{"2024-04-30 09:00:00", "first"}, {"2024-04-30 12:00:00", "second"}, {"2024-04-30 13:00:00", "third"}});
  // The first goes through; the second gets no answer after its three attempts.
  answer_ = [](std::size_t n) { return n == 1 ? accepted() : no_answer(); };
  notify::send_outbox();

  // Request 1 delivers the first notice and requests 2 to 4 are the three attempts at the second.
  // The round ends there, so an unreachable server costs one series of attempts and not one for
  // each notice.
  EXPECT_EQ(texts(), (Lines{"first", "second", "second", "second"})) << "the third is not tried this round";
  const Document left = outbox()["notices"];
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["text"], "second");
  EXPECT_EQ(left[1]["text"], "third");
  // Age is counted from this time, so renewing it at each failed round would keep a notice from
  // ever becoming too old.
  EXPECT_EQ(left[0]["time"], "2024-04-30 12:00:00") << "its first time is kept";

  // The next round, with the stand-in answering again.
  urls_.clear();
  answer_ = [](std::size_t) { return accepted(); };
  notify::send_outbox();
  EXPECT_EQ(texts(), (Lines{"second", "third"}));
  EXPECT_TRUE(outbox()["notices"].empty());
}

// Age counts in whole days and a notice goes once it exceeds outbox_days. With 3, a notice aged 3
// days 23:59:59 counts as 3 and is sent, while one second more makes 4 and drops it.
TEST_F(Outbox, OlderThanOutboxDaysIsDropped) {
  struct Case {
    const char* name;
    // "None" can't be read as a time; such a notice is dropped, as it could otherwise never
    // expire.
    std::string time;
    bool sent;
  };
  // Now: 2024-05-01 10:00:00, outbox_days 3.
  const Case cases[] = {
      {"3 days 23:59:59 old: sent", "2024-04-27 10:00:01", true},
      {"exactly 4 days old: dropped", "2024-04-27 10:00:00", false},
      {"a month old: dropped", "2024-04-01 10:00:00", false},
      {"no time it can be aged by: dropped", "None", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    settings_with(3);
    write_outbox({{c.time, "old"}});
    notify::send_outbox();
    EXPECT_EQ(texts(), c.sent ? Lines{"old"} : Lines{});
    // Holds for both outcomes: a notice leaves the queue whether it was delivered or dropped.
    EXPECT_TRUE(outbox()["notices"].empty());
    // Each case has its own time in the text, so a warning from another case can't match here.
    EXPECT_EQ(logged("[WARNING] Уведомление от " + c.time + " не удалось отправить за 3 дн., оно удалено из очереди неотправленных"),
              !c.sent);
  }
}

TEST_F(Outbox, OffLeavesAKeptFileAlone) {
  settings_with(0);
  write_outbox({{"2024-04-30 09:00:00", "first"}});
  // Compared byte for byte below: with the outbox off, the file is neither sent, aged nor
  // rewritten.
  const std::string before = read_file(notify::outbox_name);
  notify::send_outbox();
  EXPECT_TRUE(urls_.empty());
  EXPECT_EQ(read_file(notify::outbox_name), before);
}

TEST_F(Outbox, NothingKeptNothingReadNothingLogged) {
  settings_with(3);
  // Consumes the entries made while setting up, so that the check below sees those of
  // send_outbox() alone.
  new_entries();
  notify::send_outbox();
  EXPECT_TRUE(urls_.empty());
  EXPECT_TRUE(new_entries().empty());
  // A round with nothing to send must not leave an empty file behind.
  EXPECT_FALSE(exists(notify::outbox_name));
}

// Its notices are not lost: its bytes are kept in a ".corrupt-" copy, as a settings
// file's are, before the outbox starts again empty.
TEST_F(Outbox, AMalformedOutboxIsKeptInACopyAndStartsAgainEmpty) {
  settings_with(3);
  // The JSON itself is complete; the three bytes of the UTF-8 byte order mark before it are what
  // makes the file malformed.
  const std::string malformed = "\xEF\xBB\xBF{\"notices\": [{\"time\": \"2024-05-01 09:00:00\", \"text\": \"Старое\"}]}";
  write_file(notify::outbox_name, malformed);
  notify::send_outbox();
  EXPECT_TRUE(urls_.empty());
  EXPECT_TRUE(logged("[WARNING] Файл конфига '" + path(notify::outbox_name) + "' имеет некорректный формат данных"));
  std::vector<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(platform::to_path(folder_))) {
    const std::string name = platform::from_path(e.path().filename());
    // Matched by prefix, because what follows ".corrupt-" isn't known to the test.
    if (name.rfind(std::string(notify::outbox_name) + ".corrupt-", 0) == 0) copies.push_back(name);
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), malformed);

  // A new failed notice fills the outbox again: one entry, so the old notice is not merged back
  // from the copy.
  answer_ = [](std::size_t) { return no_answer(); };
  notify::send_tg_message("Тест");
  EXPECT_EQ(outbox()["notices"].size(), 1u);
  EXPECT_EQ(read_file(copies[0]), malformed) << "the copy stays as it was";
}

#ifndef _WIN32
// A read that fails after the file opened (here: a folder in the outbox's place,
// whose read gives EISDIR) names the file and the system's reason, as a failed open does.
TEST(OutboxFile, AReadThatFailsAfterTheOpenNamesTheFileAndTheReason) {
  // The process number keeps test runs that go on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zerlin-outbox-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = platform::from_path(folder);
  try {
    (void)notify::read_outbox_file(path);
    // Neither this nor the EXPECT checks below end the test, so the folder is still removed after
    // a failure.
    ADD_FAILURE() << "a folder read as an outbox";
  } catch (const settings::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    // 21 is the number of EISDIR on Linux: the system's own reason must reach the message, not
    // just a general failure to read.
    EXPECT_NE(std::string(e.what()).find("(errno 21)"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
}  // namespace zerlin::test
