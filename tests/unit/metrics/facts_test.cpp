// The monitoring file in a program folder: off unless metrics.textfile_dir is set;
// on, made from service.json, the device records and what the run was fed, and
// rewritten whole at each feed.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "metrics/facts.h"
#include "metrics/testing.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"

namespace zerlin::test {
namespace {
namespace fs = std::filesystem;
using settings::Document;

// Every file below the program folder with its bytes.
std::map<std::string, std::string> folder_contents(const std::string& folder) {
  // Keyed by path, so comparing two snapshots shows added, removed and changed files alike.
  // Folders are not recorded: a new empty one would go unnoticed.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(platform::to_path(folder)))
    if (e.is_regular_file()) out[platform::from_path(e.path())] = slurp(e.path());
  return out;
}

// Days from 1970-01-01 of a civil date.
std::int64_t civil_days(std::int64_t y, int mo, int d) {
  // January and February are counted to the year before, so a year runs from March and a leap day
  // falls at its very end.
  y -= mo <= 2;
  // Eras are blocks of 400 years, each 146097 days long. Subtracting 399 from a negative year
  // makes the division round down instead of towards zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // With March as month 0 the formula gives the days before the month: for April (153 * 1 + 2) / 5
  // = 31, for May (153 * 2 + 2) / 5 = 61.
  const std::int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // The last number moves day 0 to 1970-01-01. That date is year 1969 here, era 4, year 369 of it
  // and day 306: 584388 + 134685 + 92 - 3 + 306 = 719468, so the result is 0.
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// Unix seconds of a local wall-clock time worked out without mktime: the zone's
// offset at that moment, from localtime (no daylight-saving change is near the
// cases).
std::int64_t local_to_unix(int y, int mo, int d, int h, int mi, int s) {
  // The wall time is first read as if it were UTC. What localtime shows for that moment differs
  // from it by the zone's offset, which is then taken off. Five hours east, 10:00 read as UTC
  // shows as 15:00 local, so the true moment is 05:00 UTC.
  const std::int64_t as_utc = civil_days(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  const std::time_t t = static_cast<std::time_t>(as_utc);
  const std::tm local = *std::localtime(&t);
  const std::int64_t wall = civil_days(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
                            local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return as_utc - (wall - as_utc);
}

class MetricsFile : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // The metrics functions are free functions that remember what they were fed between calls, so
    // each test has to begin with fresh facts. The optional lets this object start after the base
    // set-up and end before the base tear-down.
    fresh_facts_.emplace();
    setup_logs("info");
  }
  void TearDown() override {
    fresh_facts_.reset();
    ProgramFolderTest::TearDown();
  }
  std::optional<metrics::ScopedFreshFactsForTesting> fresh_facts_;
  // service.json: the defaults, `metrics` (when not null) and the register.
  void write_settings(const Document& metrics_member, const Document& fiscals = Document::array()) {
    Document config = settings::service_data();
    config["fiscals"] = fiscals;
    // A null argument leaves the member out of the file altogether, which is a different case from
    // an empty object.
    if (!metrics_member.is_null()) config["metrics"] = metrics_member;
    write_file(settings::config_name, settings::to_json_text(config));
  }
  // The record gets the same time as its collection time and its v_time, and the serial number as
  // its file name. Members of `extra` are added last, so they replace those of the same name.
  void write_record(const std::string& serial, const std::string& collected, Document extra = Document::object()) {
    Document r = {{"modelName", "АТОЛ 30Ф"},        {"serialNumber", serial},      {"RNM", "0000000000123456"},
                  {"organizationName", "ООО \"Ромашка\""}, {"fn_serial", "FN-" + serial}, {"dateTime_end", "2025-06-08 00:00:00"},
                  {"INN", "7701234567"},             {"current_time", collected},   {"v_time", collected}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    write_file("date/" + serial + ".json", settings::to_json_text(r));
  }
  std::string prom() const { return read_file("metrics/zerlin_service.prom"); }
  // Looks for a whole line. Without the closing line break a sample ending in " 1" would also be
  // found in one ending in " 11"; the opening one rules out a match in the middle of a line.
  bool has(const std::string& sample) const { return prom().find("\n" + sample + "\n") != std::string::npos; }

  FakeClock clock_{2024, 5, 1, 10, 0, 0};
};

// Registers and records are in place, so only the missing folder name can keep the file from being
// written. Every kind of feed is called, since each of them would write it if monitoring were on.
TEST_F(MetricsFile, OffTouchesNoFileAndWritesNoLine) {
  struct Case {
    const char* name;
    Document member;  // null: no `metrics` member at all
  };
  const Case cases[] = {
      {"absent", nullptr},
      {"empty text", {{"textfile_dir", ""}}},
      {"no folder member", Document::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_settings(c.member, Document::array({{{"serialNumber", "1"}, {"fn_serial", "2"}, {"v_time", "2024-05-01 09:00:00"}}}));
    write_record("1", "2024-05-01 09:00:00");
    // Taken after the settings and the record are written and before the first feed. The log files
    // are below the same folder, so a new log line would show as a difference.
    const auto before = folder_contents(folder_);
    metrics::service_started([] { return std::optional<std::size_t>(0); });
    metrics::after_collection("2024-05-01 08:00:00");
    metrics::validation_checked("1", metrics::Outcome::mismatch);
    metrics::after_validation_cycle();
    metrics::after_notice(true);
    metrics::after_notice(false);
    EXPECT_FALSE(metrics::enabled());
    EXPECT_EQ(folder_contents(folder_), before) << "no file written, none changed, no log line";
  }
}

// The files it reads are the service's own: one that cannot be read (a folder in its
// place) leaves the register out or the file off, and never ends the run.
TEST_F(MetricsFile, AFolderWhereAFileShouldBeIsNoValue) {
  // A folder under the name of service.json makes the file exist and yet be unreadable. No folder
  // for the monitoring file can be learnt from it, so monitoring stays off.
  std::filesystem::create_directories(std::filesystem::path(folder_) / settings::config_name);
  EXPECT_NO_THROW(metrics::service_started([] { return std::optional<std::size_t>(0); }));
  EXPECT_FALSE(metrics::enabled());
  std::filesystem::remove(std::filesystem::path(folder_) / settings::config_name);

  // Two registers, of which only the second has an unreadable record, show that the damage stays
  // with that one: the first still gets its samples.
  write_settings({{"textfile_dir", "metrics"}}, Document::array({{{"serialNumber", "1"}, {"fn_serial", "2"}},
                                                                  {{"serialNumber", "3"}, {"fn_serial", "4"}}}));
  write_record("1", "2024-05-01 09:00:00");
  std::filesystem::create_directories(std::filesystem::path(folder_) / "date" / "3.json");
  EXPECT_NO_THROW(metrics::service_started([] { return std::optional<std::size_t>(0); }));
  EXPECT_NO_THROW(metrics::after_collection("2024-05-01 08:00:00"));
  // The date is the dateTime_end that write_record puts into every record.
  EXPECT_TRUE(has("zerlin_register_fn_validity_end_timestamp_seconds{serial=\"1\"} " +
                  std::to_string(local_to_unix(2025, 6, 8, 0, 0, 0))));
}

TEST_F(MetricsFile, TheMachineZoneTurnsTimestampTextsIntoUnixSeconds) {
  struct Case {
    const char* text;
    int y, mo, d, h, mi, s;
  };
  const Case cases[] = {
      {"2024-05-01 10:00:00", 2024, 5, 1, 10, 0, 0},
      {"2025-06-08 00:00:00", 2025, 6, 8, 0, 0, 0},
      {"2024-01-01 00:00:01", 2024, 1, 1, 0, 0, 1},
      {"2024-12-31 23:59:59", 2024, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The expected value comes from arithmetic of its own, so a mistake in the conversion under
    // test is not repeated in the expectation.
    EXPECT_EQ(metrics::unix_seconds(c.text), local_to_unix(c.y, c.mo, c.d, c.h, c.mi, c.s));
  }
  // Five hours east of UTC, all year.
  const char* tz = std::getenv("TZ");
  // A fixed number can be compared in a known zone only; elsewhere this check is skipped. There
  // 10:00 is 05:00 UTC, on day 19844 since 1970: 19844 * 86400 + 5 * 3600 = 1714539600.
  if (tz && std::string(tz) == "Asia/Yekaterinburg") {
    EXPECT_EQ(metrics::unix_seconds("2024-05-01 10:00:00"), 1714539600);
  }
  // Texts that are not a full date and time give no value, not 0, which would be a real moment in
  // 1970. "None" also stands in the records themselves, as the time of a first unsent document.
  for (const char* bad : {"", "None", "2024-05-01", "2024-13-01 00:00:00", "2024-05-01T10:00:00"})
    EXPECT_EQ(metrics::unix_seconds(bad), std::nullopt) << bad;
}

TEST_F(MetricsFile, WrittenAtStartFromTheRegisterAndTheRecords) {
  // The register list holds a full entry, a blank one that must not become a register, and one
  // whose v_time is a minute later than that of its record.
  write_settings({{"textfile_dir", "metrics"}},
                 Document::array({{{"serialNumber", "00106900123456"}, {"fn_serial", "FN-00106900123456"},
                                   {"v_time", "2024-04-29 10:00:00"}},
                                  {{"serialNumber", ""}, {"fn_serial", ""}, {"v_time", ""}},
                                  {{"serialNumber", "00106900654321"}, {"fn_serial", "FN-old"}, {"v_time", "2024-04-30 12:00:00"}}}));
  // The records hold these values as texts: numbers in quotes and flags as "True" or "False". In
  // the monitoring file they have to come out as plain numbers, a flag as 1 or 0.
  Document health = {{"unsent_documents", "3"},        {"first_unsent_number", "1205"},
                     {"first_unsent_time", "2024-04-24 10:00:00"}, {"fn_flags", "8"},
                     {"need_replacement", "False"},    {"resource_exhausted", "False"},
                     {"memory_overflow", "False"},     {"ofd_timeout", "True"},
                     {"critical_error", "False"},      {"registrations_remain", "11"}};
  write_record("00106900123456", "2024-04-29 10:00:00", {{"fn_health", health}});
  // No unsent documents is a known count and is written as 0. The time "None" is no value, so its
  // sample must be missing rather than 0.
  write_record("00106900654321", "2024-04-30 11:59:00", {{"fn_health", {{"unsent_documents", "0"}, {"first_unsent_time", "None"}}}});
  // A file in the records' folder that belongs to no register; nothing from it may get into the
  // monitoring file.
  write_file("date/TVNone_ADNone.json", R"({"hostname": "POS-1"})");
  metrics::service_started([] { return std::optional<std::size_t>(2); });

  ASSERT_TRUE(exists("metrics/zerlin_service.prom"));
  const std::string s1 = "{serial=\"00106900123456\"}";
  const std::string s2 = "{serial=\"00106900654321\"}";
  // Dereferences the result without a check, so it may be given well-formed times only.
  const auto t = [](const char* text) { return std::to_string(*metrics::unix_seconds(text)); };
  EXPECT_TRUE(has("zerlin_service_start_time_seconds " + t("2024-05-01 10:00:00"))) << prom();
  EXPECT_TRUE(has("zerlin_service_run_mode 1"));
  EXPECT_TRUE(has("zerlin_register_info{serial=\"00106900123456\",fn_serial=\"FN-00106900123456\",model=\"АТОЛ 30Ф\","
                  "inn=\"7701234567\",rnm=\"0000000000123456\"} 1"));
  EXPECT_TRUE(has("zerlin_register_fn_validity_end_timestamp_seconds" + s1 + " " + t("2025-06-08 00:00:00")));
  EXPECT_TRUE(has("zerlin_register_last_collection_timestamp_seconds" + s2 + " " + t("2024-04-30 11:59:00")));
  // v_time of the register, which the validation moves, over the record's.
  EXPECT_TRUE(has("zerlin_register_last_confirmed_timestamp_seconds" + s2 + " " + t("2024-04-30 12:00:00")));
  // From 29 April 10:00 to the clock's 1 May 10:00 is 48 hours, or 172800 seconds.
  EXPECT_TRUE(has("zerlin_register_unverified_seconds" + s1 + " 172800"));
  EXPECT_TRUE(has("zerlin_register_fn_unsent_documents" + s1 + " 3"));
  EXPECT_TRUE(has("zerlin_register_fn_unsent_documents" + s2 + " 0"));
  EXPECT_TRUE(has("zerlin_register_fn_oldest_unsent_timestamp_seconds" + s1 + " " + t("2024-04-24 10:00:00")));
  EXPECT_EQ(prom().find("zerlin_register_fn_oldest_unsent_timestamp_seconds" + s2), std::string::npos);
  EXPECT_TRUE(has("zerlin_register_fn_flag{serial=\"00106900123456\",flag=\"ofd_timeout\"} 1"));
  EXPECT_TRUE(has("zerlin_register_fn_flag{serial=\"00106900123456\",flag=\"critical_error\"} 0"));
  EXPECT_TRUE(has("zerlin_register_fn_registrations_remaining" + s1 + " 11"));
  // The number comes from the function handed to service_started above, not from any file.
  EXPECT_TRUE(has("zerlin_notices_kept 2"));
  // Nothing known before this run's collection and validation.
  EXPECT_EQ(prom().find("zerlin_register_collection_success"), std::string::npos);
  EXPECT_EQ(prom().find("zerlin_register_validation_outcome"), std::string::npos);
  EXPECT_EQ(prom().find("serial=\"\""), std::string::npos) << "a blank entry is not a register";
  EXPECT_EQ(prom().find("POS-1"), std::string::npos);
}

TEST_F(MetricsFile, EachFeedRewritesTheFileWithWhatItWasFed) {
  // The folder is given as a full path here, with a space and Cyrillic letters in it. prom() and
  // has() look in "metrics" only, hence the local has_in.
  write_settings({{"textfile_dir", path("outside/Мониторинг POS")}},
                 Document::array({{{"serialNumber", "A1"}, {"fn_serial", "F1"}, {"v_time", "2024-05-01 09:00:00"}},
                                  {{"serialNumber", "B2"}, {"fn_serial", "F2"}, {"v_time", "2024-05-01 09:00:00"}}}));
  write_record("A1", "2024-05-01 07:00:00");
  write_record("B2", "2024-05-01 07:00:00");
  // Started without a function that counts the kept notices. That sample is then left out, since a
  // 0 would claim that none are kept.
  metrics::service_started();
  const std::string file = "outside/Мониторинг POS/zerlin_service.prom";
  auto has_in = [&](const std::string& sample) { return read_file(file).find("\n" + sample + "\n") != std::string::npos; };
  ASSERT_TRUE(has_in("zerlin_notices_sent_total 0"));
  EXPECT_EQ(read_file(file).find("zerlin_notices_kept"), std::string::npos) << "no outbox count without its source";

  // The collection that began at 10:00 read A1 only (B2's record is an older one).
  write_record("A1", "2024-05-01 10:00:05");
  // Success is decided by comparing each record's time with the start of the collection: 10:00:05
  // for A1 is after 10:00:00 and gives 1, 07:00:00 for B2 is before it and gives 0.
  metrics::after_collection("2024-05-01 10:00:00");
  EXPECT_TRUE(has_in("zerlin_register_collection_success{serial=\"A1\"} 1"));
  EXPECT_TRUE(has_in("zerlin_register_collection_success{serial=\"B2\"} 0"));

  // Outcomes of single registers are only remembered; the file changes when the cycle is reported
  // as finished.
  metrics::validation_checked("A1", metrics::Outcome::confirmed);
  metrics::validation_checked("B2", metrics::Outcome::mismatch);
  EXPECT_EQ(read_file(file).find("zerlin_register_validation_outcome"), std::string::npos) << "written with the cycle";
  metrics::after_validation_cycle();
  EXPECT_TRUE(has_in("zerlin_register_validation_outcome{serial=\"A1\",outcome=\"confirmed\"} 1"));
  EXPECT_TRUE(has_in("zerlin_register_validation_outcome{serial=\"B2\",outcome=\"mismatch\"} 1"));
  // Each outcome has a sample of its own, 1 for the current one and 0 for the others, so a changed
  // outcome has to set the former one back to 0.
  EXPECT_TRUE(has_in("zerlin_register_validation_outcome{serial=\"B2\",outcome=\"confirmed\"} 0"));

  // The next cycle could not check B2: its outcome changes, A1's stays.
  metrics::validation_checked("B2", metrics::Outcome::unverifiable);
  metrics::after_validation_cycle();
  EXPECT_TRUE(has_in("zerlin_register_validation_outcome{serial=\"B2\",outcome=\"unverifiable\"} 1"));
  EXPECT_TRUE(has_in("zerlin_register_validation_outcome{serial=\"B2\",outcome=\"mismatch\"} 0"));
  EXPECT_TRUE(has_in("zerlin_register_validation_outcome{serial=\"A1\",outcome=\"confirmed\"} 1"));

  // A notice rewrites the file at once. Sent and failed ones are counted apart: one true and two
  // false calls leave 1 and 2.
  metrics::after_notice(true);
  EXPECT_TRUE(has_in("zerlin_notices_sent_total 1"));
  metrics::after_notice(false);
  metrics::after_notice(false);
  EXPECT_TRUE(has_in("zerlin_notices_sent_total 1"));
  EXPECT_TRUE(has_in("zerlin_notices_failed_total 2"));

  // A new start forgets what the last one was fed.
  metrics::service_started();
  // The counters are back at 0, while outcomes and collection results, unknown again, disappear
  // from the file altogether.
  EXPECT_TRUE(has_in("zerlin_notices_failed_total 0"));
  EXPECT_EQ(read_file(file).find("zerlin_register_validation_outcome"), std::string::npos);
  EXPECT_EQ(read_file(file).find("zerlin_register_collection_success"), std::string::npos);
}

// A validating start makes no collection: the last one, at an earlier start, left
// records only of the registers it read, so a registered one without a record was
// not read then. Once this run collects, its own collection decides.
TEST_F(MetricsFile, WithoutACollectionARegisteredOneWithoutARecordWasNotRead) {
  write_settings({{"textfile_dir", "metrics"}},
                 Document::array({{{"serialNumber", "A1"}, {"fn_serial", "F1"}, {"v_time", "2024-05-01 09:00:00"}},
                                  {{"serialNumber", "B2"}, {"fn_serial", "F2"}, {"v_time", "2024-05-01 09:00:00"}}}));
  // Only A1 has a record. Its time, two minutes before the start, proves nothing about which
  // collection made it, whereas the missing record of B2 is proof enough that it was not read.
  write_record("A1", "2024-05-01 09:58:00");
  metrics::service_started();
  EXPECT_TRUE(has("zerlin_register_collection_success{serial=\"B2\"} 0")) << prom();
  EXPECT_EQ(prom().find("zerlin_register_collection_success{serial=\"A1\"}"), std::string::npos)
      << "a record alone does not tell which collection wrote it";
  // A validation cycle rewrites the file but brings no news about collection, so the 0 of B2 must
  // still be there.
  metrics::after_validation_cycle();
  EXPECT_TRUE(has("zerlin_register_collection_success{serial=\"B2\"} 0"));

  // This run's collection read both.
  write_record("A1", "2024-05-01 10:00:05");
  write_record("B2", "2024-05-01 10:00:09");
  metrics::after_collection("2024-05-01 10:00:00");
  EXPECT_TRUE(has("zerlin_register_collection_success{serial=\"A1\"} 1"));
  EXPECT_TRUE(has("zerlin_register_collection_success{serial=\"B2\"} 1"));

  // A collection of unknown start: nothing said, rather than a guess from the files.
  std::filesystem::remove(platform::to_path(path("date/B2.json")));
  // B2 has no record again, which gave a 0 before this run's collection. Now a collection has been
  // made but its start is unknown, so even that sample is left out.
  metrics::after_collection(std::nullopt);
  EXPECT_EQ(prom().find("zerlin_register_collection_success"), std::string::npos) << prom();
}

TEST_F(MetricsFile, AnUnwritableFolderIsOneErrorPerStartAndTheServiceGoesOn) {
  // A plain file stands where the path needs a folder, so the monitoring folder cannot be made and
  // every write fails.
  write_file("not-a-folder", "x");
  write_settings({{"textfile_dir", std::string("not-a-folder") + platform::path_separator() + "metrics"}});
  // Counts only the errors that name this file by its full path; other lines in the log do not
  // disturb the count.
  auto errors = [&] {
    std::size_t n = 0;
    for (const auto& l : log_lines())
      if (l.rfind("[ERROR] Не удалось записать файл мониторинга '" + path("not-a-folder/metrics/zerlin_service.prom") + "'", 0) == 0) ++n;
    return n;
  };
  metrics::service_started();
  metrics::after_collection("2024-05-01 10:00:00");
  metrics::after_validation_cycle();
  for (int i = 0; i < 5; ++i) metrics::after_notice(false);
  // Eight feeds have failed by now, the start, the collection, the cycle and five notices, and
  // only the first has logged an error. Monitoring stays enabled all the same, so later feeds go
  // on trying.
  EXPECT_EQ(errors(), 1u);
  EXPECT_TRUE(metrics::enabled());
  metrics::service_started();
  metrics::after_validation_cycle();
  EXPECT_EQ(errors(), 2u) << "once more for the next start";
}

// JSON lets a serial number hold a NUL ("\u0000"), which no label value may.
TEST_F(MetricsFile, ASerialThatCannotBeALabelIsLeftOutWithOneWarning) {
  // The literal is split because "\069" would be read as the octal escape \06 followed by a 9. The
  // length is given because a string made from the bare literal would end at the NUL; the five
  // characters are 0, 0, NUL, 6 and 9.
  const std::string bad("00\0" "69", 5);
  write_settings({{"textfile_dir", "metrics"}},
                 Document::array({{{"serialNumber", bad}, {"fn_serial", "F1"}, {"v_time", "2024-05-01 09:00:00"}},
                                  {{"serialNumber", "B2"}, {"fn_serial", "F2"}, {"v_time", "2024-05-01 09:00:00"}}}));
  metrics::service_started();
  // A second write meets the same bad serial number again and must not repeat the warning.
  metrics::after_validation_cycle();
  // B2 has no record, so the labels taken from one are empty, but the register is still listed.
  // The bad entry next to it does not cost the file its other registers.
  EXPECT_TRUE(has("zerlin_register_info{serial=\"B2\",fn_serial=\"F2\",model=\"\",inn=\"\",rnm=\"\"} 1")) << prom();
  EXPECT_EQ(prom().find("F1"), std::string::npos);
  std::vector<std::string> warnings;
  for (const auto& l : log_lines())
    if (l.rfind("[WARNING]", 0) == 0) warnings.push_back(l);
  // Compared as a whole list, which allows exactly one warning. The serial number appears in its
  // JSON form, so no raw NUL gets into the log.
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "[WARNING] ФР №\"00\\u000069\" не записан в файл мониторинга: его номер не может быть значением метки"});
}

TEST_F(MetricsFile, OnlyItsOwnStaleTemporariesAreSweptAtStart) {
  write_settings({{"textfile_dir", "metrics"}});
  // Both names come from the function that makes temporary names, so the sweep is met with the
  // real pattern. The folder may be shared with other writers, whose unfinished and finished files
  // have to stay.
  const std::string ours = platform::temporary_name("zerlin_service.prom", 12345);
  const std::string theirs = platform::temporary_name("windows.prom", 777);
  write_file("metrics/" + ours, "# half");
  write_file("metrics/" + theirs, "# theirs");
  write_file("metrics/other.prom", "other 1\n");
  metrics::service_started();
  EXPECT_FALSE(exists("metrics/" + ours));
  EXPECT_TRUE(exists("metrics/" + theirs));
  EXPECT_EQ(read_file("metrics/other.prom"), "other 1\n");
  EXPECT_TRUE(exists("metrics/zerlin_service.prom"));
}

// A collector reads the folder whenever it is scraped: it must find the old file
// or the new one, never a part of one.
TEST_F(MetricsFile, AReaderNeverSeesAHalfWrittenFile) {
  // Several registers with records make the file longer than a single one would, which gives a
  // partial write more chance to be seen.
  Document fiscals = Document::array();
  for (int i = 0; i < 5; ++i) {
    const std::string serial = "0010690000" + std::to_string(1000 + i);
    fiscals.push_back({{"serialNumber", serial}, {"fn_serial", "F"}, {"v_time", "2024-05-01 09:00:00"}});
    write_record(serial, "2024-05-01 09:00:00");
  }
  write_settings({{"textfile_dir", "metrics"}}, fiscals);
  metrics::service_started();
  const fs::path file = platform::to_path(path("metrics/zerlin_service.prom"));

  // The flag and the counters are shared between the two threads and therefore atomic. torn_text
  // is a plain string: only the reader writes it, and it is looked at after the join.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::string torn_text;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;  // Windows: held by the writer's rename for a moment
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++reads;
      // A whole file starts with the first help line, ends with a line break and contains the
      // failed-notices sample. An empty file, or one cut off before that sample, fails at least
      // one of these tests.
      const bool whole = !text.empty() && text.rfind("# HELP zerlin_service_info ", 0) == 0 && text.back() == '\n' &&
                         text.find("\nzerlin_notices_failed_total ") != std::string::npos;
      // Every torn read is counted, but only the text of the first is kept for the message.
      if (!whole && torn++ == 0) torn_text = text;
    }
  });
  // Even rounds count as sent and odd ones as failed, 40 of each.
  for (int i = 0; i < 80; ++i) metrics::after_notice(i % 2 == 0);
  done = true;
  reader.join();
  // Without a single successful read the check for torn files would pass and prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << torn_text;
  // Windows refuses a rename over a file that a reader holds open: a write that met the
  // reader for over a second is lost, and the next one carries everything it would have.
  metrics::after_validation_cycle();
  EXPECT_TRUE(has("zerlin_notices_failed_total 40"));
}

}  // namespace
}  // namespace zerlin::test
