/*
 * Checks how a stored fiscal register entry is judged by the age of its last validation, blanked
 * once that age passes a limit, and matched against a register log by its serial and FN numbers.
 * Each test puts entries into a copy of the fixture's config or into config_ itself, places log
 * files with chosen modification times, and calls one of three functions by the entry's index. The
 * outcome is then read from the return value, the config in memory, the saved service.json, the
 * lines logged and the notices collected in sent_. Tables share one fixture state across their
 * rows, so a loop must reset whatever its expectations read: the log, service.json or sent_.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/path.h"
#include "validation/checks.h"
#include "validation/testing.h"
#include "validation_fixture.h"

namespace zerlin::test {
namespace {
using settings::Document;
using validation::CheckResult;
using validation::check_fiscal_register;
using validation::check_validation_date;
using validation::disable_check_fr;

// Message lines only, without failure details.
std::vector<std::string> messages(const std::vector<std::string>& lines) {
  // Continuation lines, such as the indented "  OSError: ..." under an error, do not begin with
  // '[' and are dropped, so whole-log comparisons do not depend on the wording of an exception.
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (!l.empty() && l[0] == '[') out.push_back(l);
  return out;
}

// Must agree with the fixture's clock: the tests derive ages from this text, while
// check_validation_date and check_fiscal_register are given no time and take now for themselves.
const std::string kNowText = "2024-05-01 10:00:00";
// Logged both when the log cannot be read as text and when the device record is missing, so a test
// needs a second fact, such as the detail line or the state of service.json, to tell the two
// apart.
const std::string kParseError = "[ERROR] Неизвестная ошибка при парсинге лога, мне жаль ;(";

using ValidationAgeCheck = ValidationTest;

// An entry is fresh while fewer than trigger_days periods of 24 hours have passed: with 3, an age
// of 259200 seconds is stale and 259199 is fresh.
TEST_F(ValidationAgeCheck, Boundaries) {
  struct Case {
    const char* name;
    // A negative age puts v_time after now: -3600 gives 11:00:00 on the same day, which still
    // counts as fresh.
    std::int64_t age_seconds;  // how long before now v_time lies
    Document trigger_days;     // null: member absent
    bool fresh;
  };
  // The text "5" is tried at 4 days, which is fresh under 5 but would be stale under the fallback
  // of 3. The two fallback rows each test one side: stale at exactly 3 days rules out a larger
  // fallback, fresh one second earlier rules out a smaller one.
  const std::vector<Case> cases = {
      {"exactly 3 x 24 hours: stale", 3 * kDaySeconds, 3, false},
      {"one second less: fresh (2 days 23:59:59)", 3 * kDaySeconds - 1, 3, true},
      {"2 days 23 hours: fresh", 2 * kDaySeconds + 23 * 3600, 3, true},
      {"in the future: fresh", -3600, 3, true},
      {"long ago: stale", 40 * kDaySeconds, 3, false},
      {"trigger_days as the text 5", 4 * kDaySeconds, "5", true},
      {"trigger_days absent: 3", 3 * kDaySeconds, nullptr, false},
      {"trigger_days unusable: 3", 3 * kDaySeconds - 1, "three", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document config = config_;
    // Null in the table stands for a missing member, so it is erased; assigning it would test a
    // member that is present and holds null.
    if (c.trigger_days.is_null())
      config["validation_fn"].erase("trigger_days");
    else
      config["validation_fn"]["trigger_days"] = c.trigger_days;
    // The copy is made anew for each row, so the pushed entry is at index 0, the index checked
    // below.
    config["fiscals"].push_back(entry("0001", "111", shifted(kNowText, -c.age_seconds)));
    // Comparing with a filled optional keeps "stale" apart from "no result": a nullopt fails here
    // even where false is expected.
    EXPECT_EQ(check_validation_date(config, 0), std::optional<bool>(c.fresh));
  }
}

// The entry is 11 days old against a limit of 3. The whole log is compared, so an added, lost or
// reordered message fails the test.
TEST_F(ValidationAgeCheck, LogsWhatItDecides) {
  add_entry("00106700000001", "111", "2024-04-20 10:00:00");
  EXPECT_EQ(check_validation_date(config_, 0), std::optional<bool>(false));
  EXPECT_EQ(messages(log_lines()), (std::vector<std::string>{
                                       "[INFO] Будет произведена проверка валидации для ФР №00106700000001",
                                       "[DEBUG] Дата последней валидации: 2024-04-20 10:00:00",
                                       "[DEBUG] Количество дней, после которого валидация считается не пройденной: 3",
                                       "[INFO] Результат проверки валидации для ФР №00106700000001: 'False'",
                                   }));
}

// When the age cannot be worked out the answer is nullopt, neither fresh nor stale, and nothing is
// thrown even for an entry that is not an object.
TEST_F(ValidationAgeCheck, EntriesWithoutAResult) {
  const std::string key_error = "[ERROR] Не удалось получить значение запрашиваемого ключа из конфига";
  const std::string diff_error =
      "[ERROR] Не удалось вычислить разницу между текущей датой и датой последней валидации ФН.";
  struct Case {
    const char* name;
    Document entry;
    std::vector<std::string> lines;
  };
  // The lines expected show how far each entry gets. A blank entry has its members, so only the
  // date difference fails. Without v_time the key error comes ahead of the register's line and the
  // two debug lines are left out; without serialNumber the register's line is missing as well.
  Document no_v_time = {{"serialNumber", "7"}, {"fn_serial", "1"}};
  Document no_serial = {{"fn_serial", "1"}, {"v_time", kNowText}};
  const std::vector<Case> cases = {
      {"blank entry",
       entry("", "", ""),
       {"[INFO] Будет произведена проверка валидации для ФР №", "[DEBUG] Дата последней валидации: ",
        "[DEBUG] Количество дней, после которого валидация считается не пройденной: 3", diff_error}},
      {"no v_time", no_v_time, {key_error, "[INFO] Будет произведена проверка валидации для ФР №7", diff_error}},
      {"no serialNumber", no_serial, {key_error, diff_error}},
      {"not an object", Document("0001"), {key_error, diff_error}},
      {"v_time not a timestamp",
       entry("8", "1", "01.05.2024"),
       {"[INFO] Будет произведена проверка валидации для ФР №8", "[DEBUG] Дата последней валидации: 01.05.2024",
        "[DEBUG] Количество дней, после которого валидация считается не пройденной: 3", diff_error}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is compared as a whole, so lines of the previous row would fail this one.
    fresh_log();
    Document config = config_;
    config["fiscals"].push_back(c.entry);
    EXPECT_EQ(check_validation_date(config, 0), std::nullopt);
    EXPECT_EQ(messages(log_lines()), c.lines);
  }
}

using ValidationExpiry = ValidationTest;

// The limit is passed by whole days: 21 days 23 hours counts as 21 and is kept, 22 days is more
// than 21 and is blanked.
TEST_F(ValidationExpiry, Boundaries) {
  struct Case {
    const char* name;
    std::int64_t age_seconds;
    // Only the value 1 sends a notice here; 0 and 2 blank the entry silently.
    std::int64_t notifications;
    bool blanked;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"21 days 23 hours: kept", 21 * kDaySeconds + 23 * 3600, 1, false, false},
      {"exactly 22 days: blanked", 22 * kDaySeconds, 0, true, false},
      {"22 days, notifications on: notice", 22 * kDaySeconds, 1, true, true},
      {"22 days, notifications 2: no notice", 22 * kDaySeconds, 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The presence of service.json is the sign that the entry was blanked and saved, so a file
    // from the previous row has to go first.
    std::filesystem::remove(platform::to_path(path("service.json")));
    sent_.clear();
    Document config = config_;
    // A fresh neighbour at index 0, so that the test also notices when the wrong entry is blanked;
    // the call below works on index 1.
    config["fiscals"].push_back(entry("1", "11", kNowText));
    const std::string v_time = shifted(kNowText, -c.age_seconds);
    config["fiscals"].push_back(entry("0002", "22", v_time));
    // The time and the serial number are passed beside the config and index, so they must describe
    // the same entry as config["fiscals"][1]. The 21 is the limit in days and reappears in the
    // notice.
    disable_check_fr(c.notifications, kNowText, Document(v_time), 21, Document("0002"), config, 1, "service.json");
    EXPECT_EQ(exists("service.json"), c.blanked);
    if (c.blanked) {
      // Blanking empties the three members but leaves the element in the array, so the indexes of
      // other entries do not shift.
      EXPECT_EQ(config["fiscals"][1], entry("", "", ""));
      EXPECT_EQ(saved_config()["fiscals"], config["fiscals"]);
      EXPECT_EQ(saved_config()["fiscals"][0], entry("1", "11", kNowText));
    } else {
      EXPECT_EQ(config["fiscals"][1], entry("0002", "22", v_time));
    }
    if (c.notice)
      EXPECT_EQ(sent_, std::vector<std::string>{"Не удалось проверить ФР №0002 более '21' дней, дальнейшая проверка "
                                                "будет отключена до следующего успешного подключения к ФР."});
    else
      EXPECT_TRUE(sent_.empty());
  }
  // The log is not reset between rows, so these are totals for the table: three of the four rows
  // blank the entry and one of them sends a notice.
  EXPECT_EQ(count_lines("[WARNING] С последней валидации ФР №0002 прошло более 21 дней, запись будет удалена"), 3);
  EXPECT_EQ(count_lines("[INFO] Уведомление об удалении будет отправлено в ТГ"), 1);
}

using ValidationCorrelation = ValidationTest;

// A candidate has the mask anywhere in its name and ends in ".log", both compared with case. The
// search then goes to the most recently modified candidate that is younger than trigger_days.
TEST_F(ValidationCorrelation, CandidateFilesAndTheRecentFileRule) {
  struct File {
    std::string name;
    std::int64_t age_seconds;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::set<std::string> candidates;  // empty: the no-candidate warning
    std::string latest;                // empty: the no-recent-file warning
  };
  const std::int64_t h = 3600, three_days = 3 * kDaySeconds;
  // In the first row "AtolFiscalRegister.log.1" and "other.log" have age 0 and are newer than the
  // candidates, so choosing by time before filtering by name would pick one of them. The pair of
  // rows around three days sets the limit: 259200 seconds is too old, 259199 is recent.
  const std::vector<Case> cases = {
      {"the default mask's names",
       {{"AtolFiscalRegister.log", 5 * h}, {"AtolFiscalRegister.2024-05-01.log", 1 * h},
        {"old_AtolFiscalRegister.log", 3 * h}, {"AtolFiscalRegister.log.1", 0}, {"other.log", 0}},
       {"AtolFiscalRegister.log", "AtolFiscalRegister.2024-05-01.log", "old_AtolFiscalRegister.log"},
       "AtolFiscalRegister.2024-05-01.log"},
      {"the mask compares with case", {{"atolfiscalregister.log", h}}, {}, ""},
      {"the extension compares with case", {{"AtolFiscalRegister.LOG", h}}, {}, ""},
      {"a rotated file is not a candidate", {{"AtolFiscalRegister.log.1", h}}, {}, ""},
      {"exactly trigger_days old: not recent",
       {{"AtolFiscalRegister.log", three_days}},
       {"AtolFiscalRegister.log"},
       ""},
      {"one second newer: recent",
       {{"AtolFiscalRegister.log", three_days - 1}},
       {"AtolFiscalRegister.log"},
       "AtolFiscalRegister.log"},
      {"the newest recent file",
       {{"AtolFiscalRegister.log", 10 * kDaySeconds}, {"b_AtolFiscalRegister.log", 2 * h},
        {"a_AtolFiscalRegister.log", 1 * h}},
       {"AtolFiscalRegister.log", "a_AtolFiscalRegister.log", "b_AtolFiscalRegister.log"},
       "a_AtolFiscalRegister.log"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_log();
    // A folder of its own for each row (cash0, cash1 and so on) keeps the files of earlier rows
    // out of the listing.
    const std::string folder = "cash" + std::to_string(n++);
    std::filesystem::create_directories(platform::to_path(path(folder)));
    // The text holds no register record, so the check ends in skip whichever file is chosen; the
    // choice is visible only in the log lines read below.
    for (const auto& f : c.files) write_log(folder, f.name, "нет записей\n", shifted(kNowText, -f.age_seconds));
    Document config = config_;
    config["validation_fn"]["logs_dir"] = path(folder);
    // Five days is below the 21-day limit, so the undecided check leaves the entry alone.
    config["fiscals"].push_back(entry("0001", "111", shifted(kNowText, -5 * kDaySeconds)));
    EXPECT_EQ(check_fiscal_register(config, 0, "service.json", 0, 19, 30), CheckResult::skip);

    auto lines = log_lines();
    // The candidates follow the heading as one run of debug lines, and the first line of another
    // level ends it; 8 is the length of "[DEBUG] ". A set is used because a directory listing has
    // no fixed order. With no heading the set stays empty, as the rows without candidates expect.
    std::set<std::string> listed;
    auto head = std::find(lines.begin(), lines.end(),
                          "[DEBUG] Найденные следущие файлы логов по пути: " + path(folder));
    if (head != lines.end())
      for (auto it = head + 1; it != lines.end() && it->rfind("[DEBUG] ", 0) == 0; ++it) listed.insert(it->substr(8));
    std::set<std::string> want;
    for (const auto& name : c.candidates) want.insert(path(platform::join_path(folder, name)));
    EXPECT_EQ(listed, want);
    if (c.candidates.empty())
      EXPECT_TRUE(has_line("[WARNING] Файл лога, содержащий в названии %AtolFiscalRegister% не найден, невозможно "
                           "провести валидацию"));
    else if (c.latest.empty())
      EXPECT_TRUE(has_line("[WARNING] Не найдено логов, которые обновлялись бы менее '3' дней назад"));
    else
      EXPECT_TRUE(has_line("[INFO] Будет произведён поиск ФР №0001 по файлу: '" +
                           path(platform::join_path(folder, c.latest)) + "'"));
  }
}

// The entry checked is the second one, so comparing the saved file with config_ also covers the
// neighbour at index 0.
TEST_F(ValidationCorrelation, ConfirmationWritesTheSameTimeInBothFiles) {
  add_entry("0009", "000", "2024-04-01 08:00:00");
  add_entry("0001", "111", "2024-04-20 10:00:00");
  save_config();
  // The device record has to exist beforehand: confirming updates it, and without it the result
  // would be skip.
  write_record("0001", "111", "2024-04-20 10:00:00");
  const std::string record_before = read_file("date/0001.json");
  write_log("cashlogs", "AtolFiscalRegister.log",
            "2024-05-01 09:00:00 Открыта смена\nserialNumber=0001, model=АТОЛ, fnNumber=111 ok\n",
            "2024-05-01 09:00:00");

  EXPECT_EQ(check_fiscal_register(config_, 1, "service.json", 1, 19, 30), CheckResult::confirmed);

  // The new time is the clock's 10:00:00, not the 09:00:00 that both the log's text and its
  // modification time carry.
  EXPECT_EQ(config_["fiscals"][1]["v_time"], kNowText);
  EXPECT_EQ(saved_config(), config_);
  Document record = Document::parse(read_file("date/0001.json"));
  EXPECT_EQ(record["v_time"], kNowText);
  EXPECT_EQ(record["vc"], "2.1.1.6");
  // Everything else in the record stays as it was, in its place.
  Document before = Document::parse(record_before);
  before["v_time"] = kNowText;
  before["vc"] = "2.1.1.6";
  EXPECT_EQ(record.dump(), before.dump());
  // Notifications are on in this call (the 1 after the file name), yet a confirmed pair sends
  // nothing.
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(has_line("[INFO] Соответствие ФР и ФН проверено: True"));
  // The order of the two log lines stands for the order of the writes, which decides what survives
  // when the second one fails.
  auto lines = log_lines();
  auto service_write = std::find(lines.begin(), lines.end(), "[INFO] Данные записаны в 'service.json'");
  auto record_write =
      std::find(lines.begin(), lines.end(), "[INFO] Данные записаны в '" + path(platform::join_path("date", "0001.json")) + "'");
  EXPECT_LT(service_write, record_write);  // service.json first
}

// The pair matches, but the result is skip because the record cannot be updated. service.json was
// already written by then and keeps the new time, and no record is created in place of the missing
// one.
TEST_F(ValidationCorrelation, MissingDeviceRecordKeepsTheNewTimeInServiceJson) {
  add_entry("0001", "111", "2024-04-20 10:00:00");
  write_log("cashlogs", "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=111\n", "2024-05-01 09:00:00");
  EXPECT_EQ(check_fiscal_register(config_, 0, "service.json", 0, 19, 30), CheckResult::skip);
  EXPECT_EQ(saved_config()["fiscals"][0]["v_time"], kNowText);
  EXPECT_TRUE(has_line(kParseError));
  EXPECT_TRUE(has_line("  OSError: the device record '" + path("date/0001.json") + "' cannot be read"));
  EXPECT_FALSE(exists("date/0001.json"));
}

TEST_F(ValidationCorrelation, MismatchNoticeAndNothingWritten) {
  struct Case {
    const char* name;
    std::int64_t notifications;
    bool notice;
  };
  for (const Case& c : {Case{"notifications on", 1, true}, Case{"notifications 2", 2, false}}) {
    SCOPED_TRACE(c.name);
    fresh_log();
    sent_.clear();
    Document config = config_;
    config["fiscals"].push_back(entry("0001", "111", "2024-04-01 10:00:00"));
    // The first line for 0001 names FN 222 and the second names the stored 111. The result is a
    // mismatch with 222, so a later matching line does not overrule an earlier different one.
    write_log("cashlogs", "AtolFiscalRegister.log",
              "serialNumber=0001, fnNumber=222 новый ФН\nserialNumber=0001, fnNumber=111\n", "2024-05-01 09:00:00");
    // The entry is 30 days old, past the 21-day limit, yet it must stay unchanged: a mismatch is a
    // decision, and only undecided checks expire entries.
    const Document before = config;
    EXPECT_EQ(check_fiscal_register(config, 0, "service.json", c.notifications, 19, 30), CheckResult::mismatch);
    EXPECT_EQ(config, before);
    EXPECT_FALSE(exists("service.json"));
    EXPECT_TRUE(has_line("[INFO] Соответствие ФР и ФН проверено: False"));
    EXPECT_TRUE(has_line("[INFO] Для ФР№0001, актуальным является ФН№222"));
    EXPECT_EQ(has_line("[INFO] Уведомление о не соответствии будет отправлено в ТГ"), c.notice);
    // The last two arguments of the call, 19 and 30, come back in the notice as the hours and
    // minutes until the restart.
    if (c.notice)
      EXPECT_EQ(sent_, std::vector<std::string>{"ФР №0001 больше не соответствует ФН №111, актуальный для него ФН "
                                                "№222.\nСистема будете перезагружена через 19ч. 30м."});
    else
      EXPECT_TRUE(sent_.empty());
  }
}

// When no log can decide, the check returns skip and applies the 21-day limit to the entry,
// whatever stage the search stopped at.
TEST_F(ValidationCorrelation, UndecidedChecksExpireOldEntries) {
  struct Case {
    const char* name;
    std::string logs_dir;  // relative to the program folder; "iiko" and "" as they are
    std::string log_name;  // a file written into cashlogs ("": none)
    std::string log_text;
    std::string modified;
    std::string warning;
    bool appdata_found = true;
  };
  const std::string sep(1, platform::path_separator());
  // Begins with the quote that closes the path, so a row supplies everything before it; for an
  // empty logs_dir nothing stands between the quotes.
  const std::string kNoFolder = "' не найден, невозможно провести валидацию";
  // The rows stop at successive stages: folder, candidate name, recent file, deciding line. The
  // .txt file and the log exactly three days old both hold the matching pair, so accepting either
  // by mistake would confirm the entry instead of skipping it.
  const std::vector<Case> cases = {
      {"no log folder", "нет", "", "", "", "[WARNING] Путь до папки с логами: '" + path("нет") + kNoFolder},
      {"no candidate file", "cashlogs", "AtolFiscalRegister.txt", "serialNumber=0001, fnNumber=111\n",
       "2024-05-01 09:00:00",
       "[WARNING] Файл лога, содержащий в названии %AtolFiscalRegister% не найден, невозможно провести валидацию"},
      {"no recent log", "cashlogs", "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=111\n",
       "2024-04-28 10:00:00", "[WARNING] Не найдено логов, которые обновлялись бы менее '3' дней назад"},
      {"no deciding line", "cashlogs", "AtolFiscalRegister.log", "serialNumber=0003, fnNumber=1\n",
       "2024-05-01 09:00:00",
       "[WARNING] Запись об ФР №0001, не найдена в файле " + path(platform::join_path("cashlogs", "AtolFiscalRegister.log"))},
      {"iiko without a user folder", "iiko", "", "", "",
       "[WARNING] Путь до папки с логами: 'None" + sep + "iiko" + sep + "Cashserver" + sep + "logs" + kNoFolder, false},
      // An empty logs_dir names no folder: not the program folder, which holds a log.
      {"empty logs_dir", "", "", "", "", "[WARNING] Путь до папки с логами: '" + kNoFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_log();
    std::filesystem::remove(platform::to_path(path("service.json")));
    std::filesystem::remove_all(platform::to_path(path("cashlogs")));
    std::filesystem::create_directories(platform::to_path(path("cashlogs")));
    sent_.clear();
    // Declared outside the condition so that the override lasts through both calls below and ends
    // with the row; the other rows keep the fixture's lookup.
    std::optional<validation::ScopedOutsideForTesting> no_user_folder;
    if (!c.appdata_found)
      no_user_folder.emplace(validation::Outside{.get_user_appdata = [](const std::string&) { return std::nullopt; }});
    if (!c.log_name.empty()) write_log("cashlogs", c.log_name, c.log_text, c.modified);
    write_file("AtolFiscalRegister.log", "serialNumber=0001, fnNumber=111\n");
    // Dated an hour before now and holding the matching pair, this file would confirm the entry if
    // an empty logs_dir were taken as the program folder.
    set_mtime("AtolFiscalRegister.log", local_instant("2024-05-01 09:00:00"));
    Document config = config_;
    // "iiko" is a keyword and the empty text a case of its own; passing either through path()
    // would turn it into an ordinary folder.
    config["validation_fn"]["logs_dir"] = c.logs_dir == "iiko" || c.logs_dir.empty() ? c.logs_dir : path(c.logs_dir);
    config["fiscals"].push_back(entry("0001", "111", "2024-04-01 10:00:00"));  // 30 days
    config["fiscals"].push_back(entry("0002", "222", "2024-04-30 10:00:00"));  // 1 day
    // One call for each entry, on the same config: the first blanks 0001, and index 1 still finds
    // 0002 because blanking removes no element.
    EXPECT_EQ(check_fiscal_register(config, 0, "service.json", 1, 19, 30), CheckResult::skip);
    EXPECT_EQ(check_fiscal_register(config, 1, "service.json", 1, 19, 30), CheckResult::skip);
    EXPECT_TRUE(has_line(c.warning));
    EXPECT_EQ(count_lines("[WARNING] С последней валидации ФР №0001 прошло более 21 дней, запись будет удалена"), 1);
    EXPECT_EQ(saved_config()["fiscals"],
              Document::array({entry("", "", ""), entry("0002", "222", "2024-04-30 10:00:00")}));
    // The single notice is the one for the expired 0001; skipping 0002, one day old, sends
    // nothing.
    EXPECT_EQ(sent_.size(), 1u);
  }
}

// A relative logs_dir is taken from the program folder, wherever the process's
// working folder is.
TEST_F(ValidationCorrelation, RelativeLogsDirIsTakenFromTheProgramFolder) {
  namespace fs = std::filesystem;
  // The two folders give opposite answers: the log under "elsewhere" holds FN 111 and would
  // confirm, the one in the program folder holds 999 and gives a mismatch.
  const fs::path elsewhere = platform::to_path(path("elsewhere"));
  fs::create_directories(elsewhere / "cashlogs");
  // The same log name in the working folder would confirm instead.
  write_log(platform::join_path("elsewhere", "cashlogs"), "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=111\n",
            "2024-05-01 09:00:00");
  write_log("cashlogs", "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=999\n", "2024-05-01 09:00:00");
  config_["validation_fn"]["logs_dir"] = "cashlogs";
  add_entry("0001", "111", "2024-04-20 10:00:00");
  // The working folder belongs to the whole process, so it is put back right after the call,
  // before the expectations and before other tests run.
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  const CheckResult got = check_fiscal_register(config_, 0, "service.json", 0, 0, 0);
  fs::current_path(before);
  EXPECT_EQ(got, CheckResult::mismatch);
  EXPECT_TRUE(has_line("[INFO] Будет произведён поиск ФР №0001 по файлу: '" +
                       path(platform::join_path("cashlogs", "AtolFiscalRegister.log")) + "'"));
  EXPECT_TRUE(has_line("[INFO] Для ФР№0001, актуальным является ФН№999"));
}

// The setting "iiko" is not a path: it becomes iiko/Cashserver/logs below the application data
// folder of the user looked up, which the fixture places at "appdata" in the program folder.
TEST_F(ValidationCorrelation, IikoLogsLieInTheCashServerUsersFolder) {
  config_["validation_fn"]["logs_dir"] = "iiko";
  add_entry("0001", "111", "2024-04-01 10:00:00");
  const std::string logs = platform::join_path(platform::join_path(platform::join_path("appdata", "iiko"), "Cashserver"), "logs");
  write_log(logs, "AtolFiscalRegister.log", "serialNumber=0001, fnNumber=333\n", "2024-05-01 09:00:00");
  EXPECT_EQ(check_fiscal_register(config_, 0, "service.json", 0, 1, 2), CheckResult::mismatch);
  // Comparing the whole list also shows that the lookup was made exactly once.
  EXPECT_EQ(appdata_asked_, std::vector<std::string>{"iiko\\cashserver"});
  EXPECT_TRUE(has_line("[INFO] Будет произведён поиск ФР №0001 по файлу: '" +
                       path(platform::join_path(logs, "AtolFiscalRegister.log")) + "'"));
}

// The bytes ff fe are not valid UTF-8, so the read fails and the matching pair on the next line is
// not used. An unreadable log differs from one that decides nothing: the entry is 30 days old and
// still is not blanked.
TEST_F(ValidationCorrelation, UnreadableLogSkipsWithoutExpiry) {
  add_entry("0001", "111", "2024-04-01 10:00:00");  // old enough to expire
  write_log("cashlogs", "AtolFiscalRegister.log", "Чек \xff\xfe\nserialNumber=0001, fnNumber=111\n",
            "2024-05-01 09:00:00");
  EXPECT_EQ(check_fiscal_register(config_, 0, "service.json", 1, 19, 30), CheckResult::skip);
  EXPECT_TRUE(has_line(kParseError));
  EXPECT_FALSE(exists("service.json"));
  EXPECT_EQ(config_["fiscals"][0], entry("0001", "111", "2024-04-01 10:00:00"));
}

TEST_F(ValidationCorrelation, StoredNumbersNeverEqualTheLog) {
  Document e = entry("x", "x", "2024-04-20 10:00:00");
  // The serial is stored as the number 1 while the log yields the text "1". Were they equal, the
  // differing FN would give a mismatch; instead the register counts as not found, though the
  // warning prints it as №1. At 11 days the entry is too young to be blanked.
  e["serialNumber"] = 1;
  config_["fiscals"].push_back(e);
  write_log("cashlogs", "AtolFiscalRegister.log", "serialNumber=1, fnNumber=2\n", "2024-05-01 09:00:00");
  EXPECT_EQ(check_fiscal_register(config_, 0, "service.json", 0, 0, 0), CheckResult::skip);
  EXPECT_TRUE(has_line("[WARNING] Запись об ФР №1, не найдена в файле " + path(platform::join_path("cashlogs", "AtolFiscalRegister.log"))));
}

// A missing name, folder or key setting is thrown to the caller, unlike trouble with the files,
// which ends in skip. Each key is removed alone from a fresh copy, so the exception can be put
// down to that key; trigger_days is not listed because it falls back to 3.
TEST_F(ValidationCorrelation, MissingRequiredSettingFailsTheCaller) {
  for (const char* key : {"logs_mask_name", "logs_dir", "serialNumber_key", "fnNumber_key"}) {
    SCOPED_TRACE(key);
    Document config = config_;
    config["validation_fn"].erase(key);
    config["fiscals"].push_back(entry("0001", "111", "2024-04-01 10:00:00"));
    EXPECT_THROW(check_fiscal_register(config, 0, "service.json", 0, 0, 0), std::runtime_error);
  }
}

}  // namespace
}  // namespace zerlin::test
