// The FN watch's warnings: thresholds, the repeat limit kept in the state file
// across restarts, the reset by a cleared condition, the validation cycle's check
// of the stored records, and nothing at all with the watch off.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/run_state.h"
#include "notify/https.h"
#include "notify/outbox.h"
#include "notify/testing.h"
#include "platform/testing.h"
#include "settings/fn_watch.h"
#include "validation/fn_watch.h"
#include "validation/loop.h"
#include "validation_fixture.h"

namespace zerlin::test {
namespace {
using settings::Document;
using validation::FnFindings;
using validation::fn_warnings;
using Lines = std::vector<std::string>;

const std::string kNowText = "2024-05-01 10:00:00";

// A device record as the collector writes it with the watch on: nothing to warn of.
Document watched_record(const std::string& serial, const std::string& fn, const std::string& taken) {
  Document r = Document::object();
  r["modelName"] = "АТОЛ 30Ф";
  r["serialNumber"] = serial;
  r["fn_serial"] = fn;
  r["dateTime_end"] = "2025-06-01 00:00:00";
  r["current_time"] = taken;
  r["v_time"] = taken;
  r["vc"] = "2.1.1.6";
  r["fn_health"] = {{"unsent_documents", "0"},      {"first_unsent_number", "0"},
                    {"first_unsent_time", "None"},  {"fn_flags", "0"},
                    {"need_replacement", "False"},  {"resource_exhausted", "False"},
                    {"memory_overflow", "False"},   {"ofd_timeout", "False"},
                    {"critical_error", "False"},    {"registrations_remain", "11"}};
  return r;
}

Lines texts(const FnFindings& f) {
  Lines out;
  for (const auto& w : f.due) out.push_back(w.text);
  return out;
}

class FnWatch : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    config_["notification"]["enabled"] = true;
    config_["fn_watch"] = {{"enabled", 1}};
    save_config();
  }
  void save_record(const Document& record) {
    write_file("date/" + record["serialNumber"].get<std::string>() + ".json", settings::to_json_text(record));
  }
  Document sent_state() const { return Document::parse(read_file(validation::fn_warnings_sent_name)); }
  // One collection at the clock's time: the record is taken now, then the watch runs.
  void collection(Document record) {
    const std::string now = *zerlin::current_time();
    record["current_time"] = now;
    record["v_time"] = now;
    save_record(record);
    validation::fn_watch_after_collection(now);
  }
  static Document flagged(const char* flag) {
    Document r = watched_record("0001", "9999", kNowText);
    r["fn_health"][flag] = "True";
    return r;
  }
  settings::FnWatchSettings defaults() const { return settings::fn_watch_settings(config_); }
};

TEST_F(FnWatch, SettingsByTheOneIntegerRule) {
  struct Case {
    const char* name;
    Document fn_watch;  // null: absent
    settings::FnWatchSettings expected;
  };
  const Case cases[] = {
      {"absent: off with the fallbacks", nullptr, {false, 30, 5, 24}},
      {"enabled 1", {{"enabled", 1}}, {true, 30, 5, 24}},
      {"texts and fractions", {{"enabled", "1"}, {"expiry_days", " 10 "}, {"unsent_days", 3.9}, {"repeat_hours", "+6"}},
       {true, 10, 3, 6}},
      {"what does not convert falls back", {{"enabled", "yes"}, {"expiry_days", "10d"}, {"unsent_days", nullptr},
                                            {"repeat_hours", Document::array()}}, {false, 30, 5, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document config = settings::service_data();
    if (!c.fn_watch.is_null()) config["fn_watch"] = c.fn_watch;
    const auto s = settings::fn_watch_settings(config);
    EXPECT_EQ(s.enabled, c.expected.enabled);
    EXPECT_EQ(s.expiry_days, c.expected.expiry_days);
    EXPECT_EQ(s.unsent_days, c.expected.unsent_days);
    EXPECT_EQ(s.repeat_hours, c.expected.repeat_hours);
  }
}

TEST_F(FnWatch, ExpiryThreshold) {
  struct Case {
    const char* name;
    std::int64_t expiry_days;
    std::int64_t end_in_seconds;  // from now
    Lines due;
  };
  const std::string fn_in = "Срок действия ФН №9999 в ФР №0001 ";
  const Case cases[] = {
      {"exactly expiry_days ahead: due", 30, 30 * kDaySeconds,
       {fn_in + "заканчивается 2024-05-31 10:00:00, осталось 30 дн. Замените ФН до этой даты, иначе продажи остановятся."}},
      {"expiry_days and 23 hours ahead: whole days, still due", 30, 30 * kDaySeconds + 23 * 3600,
       {fn_in + "заканчивается 2024-06-01 09:00:00, осталось 30 дн. Замените ФН до этой даты, иначе продажи остановятся."}},
      {"one day more: nothing", 30, 31 * kDaySeconds, {}},
      {"expiry_days 10, 10 days ahead: due", 10, 10 * kDaySeconds,
       {fn_in + "заканчивается 2024-05-11 10:00:00, осталось 10 дн. Замените ФН до этой даты, иначе продажи остановятся."}},
      {"expiry_days 10, 11 days ahead: nothing", 10, 11 * kDaySeconds, {}},
      {"an hour ahead", 30, 3600,
       {fn_in + "заканчивается 2024-05-01 11:00:00, осталось 0 дн. Замените ФН до этой даты, иначе продажи остановятся."}},
      {"ended now", 30, 0, {fn_in + "закончился 2024-05-01 10:00:00: продажи через этот ФР остановлены до замены ФН."}},
      {"ended a year ago", 30, -365 * kDaySeconds,
       {fn_in + "закончился 2023-05-02 10:00:00: продажи через этот ФР остановлены до замены ФН."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document r = watched_record("0001", "9999", kNowText);
    r["dateTime_end"] = shifted(kNowText, c.end_in_seconds);
    settings::FnWatchSettings s;
    s.enabled = true;
    s.expiry_days = c.expiry_days;
    for (bool with_health : {true, false}) {
      const FnFindings f = fn_warnings(r, s, kNowText, with_health);
      EXPECT_EQ(texts(f), c.due);
      EXPECT_EQ(std::count(f.cleared.begin(), f.cleared.end(), "expiry"), c.due.empty() ? 1 : 0);
    }
  }
  // A validity that is no timestamp decides nothing.
  Document r = watched_record("0001", "9999", kNowText);
  r["dateTime_end"] = "None";
  const FnFindings f = fn_warnings(r, defaults(), kNowText, false);
  EXPECT_TRUE(f.due.empty());
  EXPECT_TRUE(f.cleared.empty());
}

TEST_F(FnWatch, UnsentDocumentsThreshold) {
  struct Case {
    const char* name;
    std::int64_t unsent_days;
    Document count;            // null: the step failed, members absent
    std::int64_t age_seconds;  // of the first unacknowledged document
    Lines due;
    bool cleared;
  };
  const std::string head = "ФР №0001 не передал в ОФД документы (3 шт.): первый из них, №1205 от ";
  const std::string tail = " Проверьте связь ФР с ОФД.";
  const Case cases[] = {
      {"unsent_days - 1 old: nothing", 5, "3", 4 * kDaySeconds + 23 * 3600, {}, true},
      {"unsent_days old: due, 25 days left", 5, "3", 5 * kDaySeconds,
       {head + "2024-04-26 10:00:00, ждёт отправки 5 дн. До блокировки печати чеков осталось 25 дн." + tail}, false},
      {"unsent_days 7, 6 days old: nothing", 7, "3", 6 * kDaySeconds, {}, true},
      {"unsent_days 7, 7 days old: due", 7, "3", 7 * kDaySeconds,
       {head + "2024-04-24 10:00:00, ждёт отправки 7 дн. До блокировки печати чеков осталось 23 дн." + tail}, false},
      {"29 days old: one day left", 5, "3", 29 * kDaySeconds,
       {head + "2024-04-02 10:00:00, ждёт отправки 29 дн. До блокировки печати чеков осталось 1 дн." + tail}, false},
      {"30 days old: blocked", 5, "3", 30 * kDaySeconds,
       {head + "2024-04-01 10:00:00, ждёт отправки 30 дн. Печать чеков заблокирована до передачи документов в ОФД." +
        tail},
       false},
      {"nothing unsent: cleared", 5, "0", 40 * kDaySeconds, {}, true},
      {"exchange not read: undecided", 5, nullptr, 40 * kDaySeconds, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document r = watched_record("0001", "9999", kNowText);
    Document& h = r["fn_health"];
    if (c.count.is_null()) {
      h.erase("unsent_documents");
      h.erase("first_unsent_number");
      h.erase("first_unsent_time");
    } else {
      h["unsent_documents"] = c.count;
      h["first_unsent_number"] = "1205";
      h["first_unsent_time"] = shifted(kNowText, -c.age_seconds);
    }
    settings::FnWatchSettings s;
    s.enabled = true;
    s.unsent_days = c.unsent_days;
    const FnFindings f = fn_warnings(r, s, kNowText, true);
    EXPECT_EQ(texts(f), c.due);
    EXPECT_EQ(std::count(f.cleared.begin(), f.cleared.end(), "unsent"), c.cleared ? 1 : 0);
    // Read at the collection only: the cycle does not look at it.
    EXPECT_TRUE(fn_warnings(r, s, kNowText, false).due.empty());
  }
}

TEST_F(FnWatch, EachFlagAlone) {
  struct Case {
    const char* flag;
    const char* named;
  };
  const Case cases[] = {
      {"need_replacement", "требуется срочная замена ФН (срок действия менее 3 дней)"},
      {"resource_exhausted", "ресурс ФН исчерпан (срок действия менее 30 дней)"},
      {"memory_overflow", "память ФН заполнена более чем на 90 %"},
      {"ofd_timeout", "превышено время ожидания ответа от ОФД"},
      {"critical_error", "критическая ошибка ФН"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const FnFindings f = fn_warnings(flagged(c.flag), defaults(), kNowText, true);
    ASSERT_EQ(f.due.size(), 1u);
    EXPECT_EQ(f.due[0].keys, Lines{c.flag});
    EXPECT_EQ(f.due[0].text, std::string("ФН №9999 в ФР №0001 сообщает: ") + c.named + ".");
    // The other four were read and are clear.
    Lines others;
    for (const char* flag : settings::fn_health::flags)
      if (std::string(flag) != c.flag) others.push_back(flag);
    Lines cleared = f.cleared;
    cleared.erase(std::remove(cleared.begin(), cleared.end(), "expiry"), cleared.end());
    cleared.erase(std::remove(cleared.begin(), cleared.end(), "unsent"), cleared.end());
    EXPECT_EQ(cleared, others);
  }
  // Two together: one warning naming both.
  Document r = flagged("memory_overflow");
  r["fn_health"]["critical_error"] = "True";
  const FnFindings f = fn_warnings(r, defaults(), kNowText, true);
  ASSERT_EQ(f.due.size(), 1u);
  EXPECT_EQ(f.due[0].text,
            "ФН №9999 в ФР №0001 сообщает: память ФН заполнена более чем на 90 %; критическая ошибка ФН.");
  // Flags not read: nothing decided about them.
  r["fn_health"] = Document::object();
  EXPECT_EQ(fn_warnings(r, defaults(), kNowText, true).cleared, Lines{"expiry"});
}

TEST_F(FnWatch, RepeatLimitHoldsAcrossRestartsAndAClearedConditionResetsIt) {
  // Every call below stands for a start of its own: the watch keeps nothing in memory.
  const std::string warning = "ФН №9999 в ФР №0001 сообщает: превышено время ожидания ответа от ОФД.";
  collection(flagged("ofd_timeout"));
  EXPECT_EQ(sent_, Lines{warning});
  EXPECT_TRUE(has_line("[INFO] " + warning));
  EXPECT_TRUE(has_line("[INFO] Уведомление о состоянии ФН будет отправлено в ТГ"));
  EXPECT_EQ(sent_state(), (Document{{"0001", {{"ofd_timeout", "2024-05-01 10:00:00"}}}}));

  struct Step {
    const char* name;
    std::int64_t advance_seconds;
    bool flag_set;
    bool notice;
  };
  const Step steps[] = {
      {"23:59:59 later: held back", 24 * 3600 - 1, true, false},
      {"24 hours after the first: given again", 1, true, true},
      {"an hour later: held back", 3600, true, false},
      {"cleared: nothing, and its count restarts", 3600, false, false},
      {"set again an hour later: given at once", 3600, true, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    sent_.clear();
    clock_.advance(std::chrono::seconds(s.advance_seconds));
    collection(s.flag_set ? flagged("ofd_timeout") : watched_record("0001", "9999", kNowText));
    EXPECT_EQ(sent_, s.notice ? Lines{warning} : Lines{});
  }
  // The state file after the last step: the time it was last given.
  EXPECT_EQ(sent_state(), (Document{{"0001", {{"ofd_timeout", "2024-05-02 13:00:00"}}}}));
}

// The state file is anyone's to damage: a time from any century, with any
// `repeat_hours`, holds a warning back until a time after now or lets it go now.
TEST_F(FnWatch, RepeatLimitOverAnyTimeTheStateHolds) {
  struct Case {
    const char* last;
    std::int64_t repeat_hours;
    std::optional<std::string> held_until;
  };
  const Case cases[] = {
      {"2024-05-01 09:00:00", 24, "2024-05-02 09:00:00"},
      {"2024-04-30 10:00:00", 24, std::nullopt},  // exactly 24 hours ago
      {"1012-05-01 10:00:00", 24, std::nullopt},  // long ago
      {"1012-05-01 10:00:00", INT64_MAX, format_timestamp(*parse_timestamp("1012-05-01 10:00:00") + INT64_MAX)},
      {"2024-05-01 09:00:00", INT64_MAX, format_timestamp(INT64_MAX)},
      {"2024-05-01 09:00:00", INT64_MAX / 3600, format_timestamp(INT64_MAX)},
      {"2099-01-01 00:00:00", 24, std::nullopt},  // "later than now": the clock was set back
      {"2024-05-01 09:00:00", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.last) + " " + std::to_string(c.repeat_hours));
    const Document sent = {{"0001", {{"expiry", c.last}}}};
    EXPECT_EQ(validation::fn_warning_held_until(sent, "0001", {{"expiry"}, "x"}, c.repeat_hours, "2024-05-01 10:00:00"),
              c.held_until);
  }
}

TEST_F(FnWatch, RepeatLimitIsPerWarningAndPerRegister) {
  config_["fn_watch"]["repeat_hours"] = 6;
  save_config();
  Document a = flagged("ofd_timeout");
  a["dateTime_end"] = "2024-05-20 00:00:00";
  collection(a);
  Document b = flagged("ofd_timeout");
  b["serialNumber"] = "0002";
  collection(b);
  EXPECT_EQ(sent_.size(), 3u) << "expiry and flags of 0001, flags of 0002";

  // Two hours later a new flag joins: the flags warning is due again (naming both),
  // the expiry warning is not.
  sent_.clear();
  clock_.advance(std::chrono::hours(2));
  a["fn_health"]["critical_error"] = "True";
  collection(a);
  EXPECT_EQ(sent_, Lines{"ФН №9999 в ФР №0001 сообщает: превышено время ожидания ответа от ОФД; критическая ошибка ФН."});
  EXPECT_EQ(sent_state()["0001"]["expiry"], "2024-05-01 10:00:00");
  EXPECT_EQ(sent_state()["0001"]["ofd_timeout"], "2024-05-01 12:00:00");
}

TEST_F(FnWatch, CollectionLooksOnlyAtItsOwnRecords) {
  // A record left from an earlier collection, and a host record.
  Document old = flagged("critical_error");
  old["current_time"] = "2024-04-01 10:00:00";
  save_record(old);
  write_file("date/TV123_AD456.json", R"({"hostname": "pos", "current_time": "2024-05-01 10:00:00"})");
  validation::fn_watch_after_collection(kNowText);
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(exists(validation::fn_warnings_sent_name)) << "nothing given, nothing written";
}

TEST_F(FnWatch, CycleWarnsOfExpiryFromTheStoredRecords) {
  Document soon = watched_record("0001", "9999", "2024-04-01 10:00:00");
  soon["dateTime_end"] = "2024-05-20 00:00:00";
  soon["fn_health"]["critical_error"] = "True";  // read long ago: not the cycle's business
  save_record(soon);
  save_record(watched_record("0002", "8888", "2024-04-01 10:00:00"));  // valid for a year
  add_entry("0001", "9999", "2024-04-01 10:00:00");
  add_entry("0002", "8888", "2024-04-01 10:00:00");
  add_entry("0003", "7777", "2024-04-01 10:00:00");  // no record
  add_entry("0001", "9999", "2024-04-01 10:00:00");  // twice in the register
  add_entry("../0001", "9999", "2024-04-01 10:00:00");
  add_entry("", "", "");  // blank
  const Lines before = log_lines();

  validation::fn_watch_cycle(config_, 1);
  const std::string warning = "Срок действия ФН №9999 в ФР №0001 заканчивается 2024-05-20 00:00:00, осталось 18 дн. "
                              "Замените ФН до этой даты, иначе продажи остановятся.";
  EXPECT_EQ(sent_, Lines{warning});
  const Lines after = log_lines();
  const Lines added(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
  EXPECT_EQ(std::count(added.begin(), added.end(), "[INFO] " + warning), 1);
  for (const auto& l : added) EXPECT_EQ(l.find("[WARNING]"), std::string::npos) << "a missing record is no fault: " << l;

  // Notifications off: the log line, no notice; the limit counts it all the same.
  sent_.clear();
  clock_.advance(std::chrono::hours(25));
  validation::fn_watch_cycle(config_, 0);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(count_lines("[INFO] Уведомление о состоянии ФН будет отправлено в ТГ"), 1);
  EXPECT_EQ(sent_state()["0001"]["expiry"], "2024-05-02 11:00:00");
}

TEST_F(FnWatch, OffDoesNothing) {
  config_.erase("fn_watch");
  save_config();
  Document soon = flagged("critical_error");
  soon["dateTime_end"] = "2024-05-02 00:00:00";
  add_entry("0001", "9999", kNowText);
  const Lines before = log_lines();
  collection(soon);
  validation::fn_watch_cycle(config_, 1);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(log_lines(), before);
  EXPECT_FALSE(exists(validation::fn_warnings_sent_name));
}

TEST_F(FnWatch, AnUnusableStateFileGivesTheWarningsAgain) {
  // A warning given just now, which would hold the next one back were the file usable.
  const std::string held = "{\"0001\": {\"ofd_timeout\": \"" + *zerlin::current_time() + "\"}}";
  for (const std::string& bytes : std::vector<std::string>{
           "", "[1, 2]", "{\"0001\": 5}", "{\"0001\": {\"ofd_timeout\": \"yesterday\"}}",
           "{\"0001\": {\"ofd_timeout\": \"2030-01-01 00:00:00\"}}", "{\"0001\": {\"ofd_timeout\": 5}}",
           "\xEF\xBB\xBF" + held, held + ",", "{\"0001\": {\"ofd_timeout\": \"x\", \"other\": [1]}, \"0002\": 5}"}) {
    SCOPED_TRACE(bytes);
    sent_.clear();
    write_file(validation::fn_warnings_sent_name, bytes);
    collection(flagged("ofd_timeout"));
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_state(), (Document{{"0001", {{"ofd_timeout", *zerlin::current_time()}}}}));
  }
}

// A warning that was neither delivered nor kept is due again at the next check,
// not silent for repeat_hours.
TEST_F(FnWatch, AWarningNotDeliveredNorKeptIsNotRecorded) {
  bool deliver = false;
  validation::ScopedOutsideForTesting delivered_or_not({.send_tg_message = [&](const std::string& m) {
    sent_.push_back(m);
    return deliver;
  }});
  collection(flagged("ofd_timeout"));
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_FALSE(exists(validation::fn_warnings_sent_name));
  deliver = true;
  collection(flagged("ofd_timeout"));
  EXPECT_EQ(sent_.size(), 2u) << "given again";
  EXPECT_EQ(sent_state(), (Document{{"0001", {{"ofd_timeout", *zerlin::current_time()}}}}));
  collection(flagged("ofd_timeout"));
  EXPECT_EQ(sent_.size(), 2u) << "now held for repeat_hours";
}

// A crash part way through the registers gives no delivered warning twice: the
// state is on disk after each register.
TEST_F(FnWatch, TheStateIsWrittenAfterEachRegister) {
  Document second = watched_record("0002", "8888", kNowText);
  second["fn_health"]["ofd_timeout"] = "True";
  std::vector<Document> seen;
  validation::ScopedOutsideForTesting watching_the_state({.send_tg_message = [&](const std::string& m) {
    sent_.push_back(m);
    seen.push_back(exists(validation::fn_warnings_sent_name) ? sent_state() : Document::object());
    return true;
  }});
  const std::string now = *zerlin::current_time();
  for (Document r : {flagged("ofd_timeout"), second}) {
    r["current_time"] = now;
    save_record(r);
  }
  validation::fn_watch_after_collection(now);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].empty());
  EXPECT_EQ(seen[1], (Document{{"0001", {{"ofd_timeout", now}}}})) << "the first register's, before the second is sent";
}

// Registers neither in the fiscals register nor watched now leave the state; a
// state of the wrong shape is kept in a .corrupt- copy.
TEST_F(FnWatch, TheStateKeepsOnlyRegistersItWatches) {
  add_entry("0003", "7777", kNowText);
  save_config();
  write_file(validation::fn_warnings_sent_name,
             settings::to_json_text(Document{{"gone", {{"expiry", kNowText}}}, {"0003", {{"expiry", kNowText}}}}));
  collection(flagged("ofd_timeout"));
  const Document state = sent_state();
  EXPECT_FALSE(state.contains("gone"));
  EXPECT_TRUE(state.contains("0003")) << "in the fiscals register";
  EXPECT_TRUE(state.contains("0001")) << "watched now";

  write_file(validation::fn_warnings_sent_name, "{\"0001\": [1]}");
  collection(flagged("ofd_timeout"));
  bool copy = false;
  for (const auto& e : std::filesystem::directory_iterator(platform::to_path(folder_)))
    copy |= platform::from_path(e.path().filename()).rfind(std::string(validation::fn_warnings_sent_name) + ".corrupt-", 0) == 0;
  EXPECT_TRUE(copy);
}

// Within a register only the warnings this service gives are read: other keys,
// however many, are left out as they are met (the benchmark's one register of many
// keys reads in linear time).
TEST_F(FnWatch, TheStateReadKeepsOnlyTheWarningsTheServiceGives) {
  Document reg = {{"expiry", kNowText}};
  for (int i = 0; i < 50; ++i) reg["k" + std::to_string(i)] = kNowText;
  reg["ofd_timeout"] = kNowText;
  write_file(validation::fn_warnings_sent_name, settings::to_json_text(Document{{"0001", reg}}));
  EXPECT_EQ(validation::read_fn_warnings_sent({"0001"}),
            (Document{{"0001", {{"expiry", kNowText}, {"ofd_timeout", kNowText}}}}));
}

// The validation cycle, end to end: the kept notice goes out when the stand-in
// answers, then the expiry warning of the stored record.
TEST_F(FnWatch, TheNextCycleSendsTheOutboxThenWarns) {
  config_["notification"]["outbox_days"] = 3;
  config_["notification"]["enabled"] = 1;  // kept notices wait while notifications are off
  config_["notification"]["authentication"]["bot_token"] = "1:t";
  save_config();
  Document soon = watched_record("0001", "9999", kNowText);
  soon["dateTime_end"] = "2024-05-10 00:00:00";
  save_record(soon);
  add_entry("0001", "9999", kNowText);  // fresh: no correlation in this cycle
  save_config();
  write_file(notify::outbox_name,
             settings::to_json_text(Document{{"notices", {{{"time", "2024-04-30 10:00:00"}, {"text", "kept"}}}}}));
  std::vector<std::string> urls;
  notify::Transport t = [&](const notify::HttpRequest& r) {
    urls.push_back(r.url);
    return notify::HttpAnswer{200, R"({"ok":true})", ""};
  };
  notify::ScopedTransportForTesting transport(t);
  ServiceState service;
  service.is_running = true;
  clock_.on_wait = [&](std::size_t) {
    service.hWaitStop.signal();
    service.is_running = false;
  };
  validation::fn_check_process("service.json", "updater", "updater.bat", service);

  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].find("&text=kept"), std::string::npos);
  EXPECT_TRUE(Document::parse(read_file(notify::outbox_name))["notices"].empty());
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].rfind("Срок действия ФН №9999 в ФР №0001 заканчивается 2024-05-10", 0), 0u);
}

}  // namespace
}  // namespace zerlin::test
