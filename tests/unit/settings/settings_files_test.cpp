/*
 * Checks how whole numbers are read from a settings document, and how the list "fiscals" in
 * service.json is updated and purged. The number tests work on documents in memory: a value is
 * read by one rule, falls back when the rule cannot read it, and is clamped when the target type
 * is narrower. The fiscals tests write a service.json in the program folder, call one of the two
 * functions, and then judge it by the file's content and the log. The update absorbs the failures
 * tried here and logs them, while the purge lets a file that is not valid UTF-8 reach its caller
 * as a StoreError.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/path.h"
#include "settings/fiscals.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "support/program_folder.h"

namespace zerlin::settings {
namespace {
using test::ProgramFolderTest;

TEST(IntegerRuleTest, EveryKindOfValue) {
  struct Case {
    const char* json;  // the value as it stands in the file
    // 99 is the fallback passed below, and no row holds it as its own value, so it shows that the
    // rule gave up. Numbers are cut toward zero (-2.7 gives -2, not -3), but a text must be a
    // whole number once the blanks around it are gone: "2.0" falls back.
    std::int64_t expected;
  } cases[] = {
      {"2", 2},          {"-1", -1},       {"true", 1},        {"false", 0},     {"2.7", 2},
      {"-2.7", -2},      {"1.5", 1},       {"\"2\"", 2},       {"\" 2 \"", 2},   {"\"+3\"", 3},
      {"\"-4\"", -4},    {"\"\\t5\\n\"", 5}, {"\"\"", 99},      {"\"abc\"", 99},  {"\"2.0\"", 99},
      {"\"10s\"", 99},   {"\"+\"", 99},    {"\"1 2\"", 99},    {"null", 99},     {"[1]", 99},
      {"{}", 99},        {"\"99999999999999999999\"", 99},     {"4294967296", 4294967296},
      {"1e300", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Document v = Document::parse(c.json);
    EXPECT_EQ(to_int(&v, 99), c.expected);
  }
  EXPECT_EQ(to_int(nullptr, 7), 7);
}

// A setting held in a narrower type stops at that type's ends; the low bits of a
// plain cast would turn 4294967297 into 1 and -4294967295 into 1.
TEST(IntegerRuleTest, NarrowedSettingsAreClampedNotWrapped) {
  // The two columns part where the ranges do: 2147483648 is one above INT_MAX but fits unsigned,
  // and -1 fits int but stops at 0 for unsigned. 4294967296.5 first loses its fraction and is then
  // clamped.
  struct Case {
    const char* json;
    int as_int;
    unsigned as_unsigned;
  } cases[] = {
      {"7", 7, 7u},
      {"-1", -1, 0u},
      {"4294967297", INT_MAX, UINT_MAX},
      {"\"4294967297\"", INT_MAX, UINT_MAX},
      {"2147483648", INT_MAX, 2147483648u},
      {"-2147483649", INT_MIN, 0u},
      {"-4294967295", INT_MIN, 0u},
      {"9223372036854775807", INT_MAX, UINT_MAX},
      {"-9223372036854775808", INT_MIN, 0u},
      {"4294967296.5", INT_MAX, UINT_MAX},
      {"\"x\"", 5, 5u},  // the fallback, as the rule gives it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Document doc = Document::parse(std::string(R"({"s": {"n": )") + c.json + "}}");
    EXPECT_EQ(setting_int_as<int>(doc, {"s", "n"}, 5), c.as_int);
    EXPECT_EQ(setting_int_as<unsigned>(doc, {"s", "n"}, 5u), c.as_unsigned);
  }
  EXPECT_EQ(clamped_to<std::int64_t>(INT64_MIN), INT64_MIN);
  // A plain cast would give 0 here, and 127 for the -129 below.
  EXPECT_EQ(clamped_to<std::uint8_t>(256), 255);
  EXPECT_EQ(clamped_to<std::int8_t>(-129), -128);
}

// A path that breaks off at any step gives the fallback and does not throw: a missing section, a
// number where a section should be, a null at the end, or an array at the top.
TEST(IntegerRuleTest, PathsThroughMissingOrWrongObjectsGiveTheFallback) {
  Document doc = Document::parse(R"({"service": {"updater_mode": "333"}, "validation_fn": 5, "n": {"x": null}})");
  EXPECT_EQ(setting_int(doc, {"service", "updater_mode"}, 1), 333);
  EXPECT_EQ(setting_int(doc, {"service", "absent"}, 1), 1);
  EXPECT_EQ(setting_int(doc, {"validation_fn", "enabled"}, 1), 1) << "section is not an object";
  EXPECT_EQ(setting_int(doc, {"missing", "enabled"}, 1), 1);
  EXPECT_EQ(setting_int(doc, {"n", "x"}, 12), 12);
  EXPECT_EQ(setting_int(Document::array(), {"a"}, 4), 4);
}

class FiscalsTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("debug");
  }
  // Parsed anew from the disk, so the tests see what was written and not a copy in memory.
  Document service_file() { return Document::parse(read_file("service.json")); }
};

// The update goes by serialNumber. "222" stands at places 1 and 2, so only place 1 changes; "333"
// has no match and is appended at place 3, which makes four entries.
TEST_F(FiscalsTest, UpsertAppendsNewAndUpdatesFirstMatchInPlace) {
  write_file("service.json", R"({"service": {"updater_mode": 1}, "fiscals": [
      {"serialNumber": "111", "fn_serial": "A", "v_time": "2024-01-01 00:00:00"},
      {"serialNumber": "222", "fn_serial": "B", "v_time": "2024-01-01 00:00:00", "extra": 1},
      {"serialNumber": "222", "fn_serial": "C", "v_time": "2024-01-01 00:00:00"}], "after": true})");
  update_correlation_fiscals("222", "NEW", "2024-05-01 10:00:00");
  update_correlation_fiscals("333", "D", "2024-05-01 10:00:01");
  Document doc = service_file();
  auto& f = doc["fiscals"];
  ASSERT_EQ(f.size(), 4u);
  // The dump shows the order of members too: the changed ones keep their places and "extra"
  // survives.
  EXPECT_EQ(f[1].dump(), R"({"serialNumber":"222","fn_serial":"NEW","v_time":"2024-05-01 10:00:00","extra":1})");
  EXPECT_EQ(f[2]["fn_serial"], "C") << "only the first match is updated";
  EXPECT_EQ(f[3].dump(), R"({"serialNumber":"333","fn_serial":"D","v_time":"2024-05-01 10:00:01"})");
  EXPECT_EQ(doc.back(), true) << "other members keep their places";
  // rfind from position 0 can match only at the start, so this is a test of the line's beginning.
  EXPECT_EQ(log_lines().back().rfind("[DEBUG] {'service':", 0), 0u);
}

// The exact bytes are compared: CRLF line ends, four spaces for each level and no line end after
// the last brace. An empty serial number is stored like another; taking such entries out is the
// purge's work.
TEST_F(FiscalsTest, UpsertAddsRegisterAtTheEndAndStoresMissingTimeAsNull) {
  write_file("service.json", R"({"service": {}})");
  update_correlation_fiscals("", "FN", std::nullopt);
  EXPECT_EQ(read_file("service.json"),
            "{\r\n    \"service\": {},\r\n    \"fiscals\": [\r\n        {\r\n"
            "            \"serialNumber\": \"\",\r\n            \"fn_serial\": \"FN\",\r\n"
            "            \"v_time\": null\r\n        }\r\n    ]\r\n}");
}

TEST_F(FiscalsTest, UpsertFailuresWriteNothing) {
  // The row without a file has to stay first, because nothing deletes service.json between rows.
  struct Case {
    const char* name;
    const char* file;  // nullptr: no service.json
  } cases[] = {
      {"missing file", nullptr},
      {"malformed", "{"},
      {"top level not an object", "[1]"},
      {"register not an array", R"({"fiscals": {}})"},
      {"entry not an object", R"({"fiscals": [1]})"},
      {"entry without serialNumber", R"({"fiscals": [{"fn_serial": "x"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) write_file("service.json", c.file);
    update_correlation_fiscals("1", "2", "2024-05-01 10:00:00");
    if (c.file)
      EXPECT_EQ(read_file("service.json"), c.file);
    else
      EXPECT_FALSE(exists("service.json"));
    // The failure does not reach the caller, so the log line is the only sign of it.
    auto lines = log_lines();
    auto it = std::find(lines.begin(), lines.end(), "[ERROR] Не удалось обновить '" + folder_ + "'");
    EXPECT_NE(it, lines.end());
    // The log is emptied for the next row; otherwise its search would find this row's line and
    // pass without a new one.
    std::filesystem::resize_file(platform::to_path(path("logs/service.log")), 0);
  }
}

// Blank means more than an empty text: a missing serialNumber, null, 0 and false count too, so
// five of the seven entries go.
TEST_F(FiscalsTest, PurgeRemovesBlankEntriesKeepingOrderAndOtherMembers) {
  write_file("service.json", R"({"a": 1, "fiscals": [
      {"serialNumber": "1", "fn_serial": "x", "v_time": "t"},
      {"serialNumber": "", "fn_serial": "", "v_time": ""},
      {"fn_serial": "no serial"},
      {"serialNumber": null},
      {"serialNumber": 0},
      {"serialNumber": false},
      {"serialNumber": "2", "fn_serial": "y", "v_time": "t"}], "z": [1]})");
  remove_empty_serials_from_file();
  EXPECT_EQ(service_file().dump(),
            R"({"a":1,"fiscals":[{"serialNumber":"1","fn_serial":"x","v_time":"t"},)"
            R"({"serialNumber":"2","fn_serial":"y","v_time":"t"}],"z":[1]})");
}

TEST_F(FiscalsTest, PurgeWithoutBlankEntriesWritesNothing) {
  // Written on one line on purpose: a rewrite would come out indented, so the comparison below
  // would show even one that left the data the same.
  const char* text = R"({"fiscals": [{"serialNumber": "1", "fn_serial": "x", "v_time": "t"}]})";
  write_file("service.json", text);
  remove_empty_serials_from_file();
  EXPECT_EQ(read_file("service.json"), text);
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("Данные записаны"), std::string::npos) << l;
}

TEST_F(FiscalsTest, PurgeOfABadRegisterLogsAndWritesNothing) {
  // The blank entry stands before the bad one, so the test also shows that a purge which fails
  // midway does not store the removal already due.
  const char* text = R"({"fiscals": [{"serialNumber": ""}, 5]})";
  write_file("service.json", text);
  remove_empty_serials_from_file();
  EXPECT_EQ(read_file("service.json"), text);
  EXPECT_EQ(log_lines().at(0), "[ERROR] Не удалось очистить конфиг от неактуальных ФР");
}

// Unlike the update, which leaves a missing file missing, the purge puts the default document in
// its place.
TEST_F(FiscalsTest, PurgeCreatesMissingFileWithDefaultsAndPassesOtherFailuresOn) {
  remove_empty_serials_from_file();
  EXPECT_EQ(service_file(), service_data());
  write_file("service.json", "{\"fiscals\": [\"\xFF\"]}");
  EXPECT_THROW(remove_empty_serials_from_file(), StoreError);
}

}  // namespace
}  // namespace zerlin::settings
