// The FN health reading of the FN watch, on a register of the simulated driver: off
// unless fn_watch.enabled reads as 1 (then the record and the driver calls are
// exactly today's), on it adds `fn_health` as the record's last member.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "collector/collector_fixture.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"

namespace zerlin::test {
namespace {
using json = nlohmann::ordered_json;

// The serial goes into the register and also forms the record's file name, so kRecord finds the
// file only while both use this constant.
const char* const kSerial = "00106900123456";
const std::string kRecord = platform::join_path("date", std::string(kSerial) + ".json");

json com_slot(const std::string& port) {
  return json{{"type_connect", 1}, {"com_port", port}, {"com_baudrate", "115200"}, {"ip", "192.168.0.10"},
              {"ip_port", "5555"}};
}

// The register of the device record fixture, with FN health values besides.
json watched_register() {
  json reg = full_register(com_match("COM5"), kSerial);
  // Number 7 stands here twice, with different names and start dates. The tests compare the record
  // with the fixture, so the fixture also fixes how a repeated number is written.
  reg["licenses"] = json::array(
      {json{{"number", 7}, {"name", "Лицензия ФФД 1.2"}, {"from", "2023-01-01 00:00:00"}, {"until", "2033-01-01 23:59:59"}},
       json{{"number", 12}, {"name", "Маркировка"}, {"from", "2024-02-29 12:00:00"}, {"until", "2033-01-01 23:59:59"}},
       json{{"number", 7},
            {"name", "Лицензия ФФД 1.2, продлена"},
            {"from", "2024-01-01 00:00:00"},
            {"until", "2033-01-01 23:59:59"}}});
  reg["unsent_documents"] = 3;
  reg["first_unsent_number"] = 1205;
  reg["first_unsent"] = "2024-04-28 10:00:00";
  // These two are the only flags set. They account for the "12" in full_health(), which is 8 + 4.
  reg["fn_ofd_timeout"] = true;
  reg["fn_memory_overflow"] = true;
  reg["registrations_remain"] = 11;
  return reg;
}

// What watched_register() must yield: numbers as strings, booleans as "True" and "False".
// ordered_json compares members in sequence, so their order here is checked as well.
json full_health() {
  return json{{"unsent_documents", "3"},      {"first_unsent_number", "1205"},
              {"first_unsent_time", "2024-04-28 10:00:00"}, {"fn_flags", "12"},
              {"need_replacement", "False"},  {"resource_exhausted", "False"},
              {"memory_overflow", "True"},    {"ofd_timeout", "True"},
              {"critical_error", "False"},    {"registrations_remain", "11"}};
}

// `doc` with the members of `changes` set, a null one removed.
json changed(json doc, const json& changes) {
  // A member that exists keeps its place and a new one goes to the end, which matters when ordered
  // documents are compared. Since null means removal, a member cannot be set to null this way.
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null())
      doc.erase(key);
    else
      doc[key] = value;
  }
  return doc;
}

class FnHealthReading : public CollectorTest {
 protected:
  // Writes the default service settings plus the given `fn_watch`; a null pointer leaves the
  // member out. Call it before collect(), which runs the code that reads the settings.
  void set_fn_watch(const json* fn_watch) {
    json doc = settings::service_data();
    if (fn_watch) doc["fn_watch"] = *fn_watch;
    write_file(settings::config_name, settings::to_json_text(doc));
  }
  // Runs one whole collection. The driver, the scenario and the connection settings have to be on
  // disk before get_atol_data() starts. Two slots are configured, but the scenario holds a single
  // register, the one passed in.
  void collect(const json& reg, const std::string& version = "10.9.5.0") {
    install_installed();
    write_scenario(json{{"version", version}, {"registers", json::array({reg})}});
    write_connect(json{{"timeout_to_ip_port", 15}, {"atol", json::array({com_slot("COM5"), com_slot("COM10")})}});
    collector::get_atol_data();
  }
  // Counts whole lines equal to the message with its level prefix, so a line that merely contains
  // the message does not count.
  long errors(const std::string& message) const {
    auto lines = messages();
    return std::count(lines.begin(), lines.end(), "[ERROR] " + message);
  }
  static std::string fixture_record() {
    return slurp(platform::to_path(std::string(ZERLIN_TEST_FIXTURES) + "/collector/device_record.json"));
  }
};

TEST_F(FnHealthReading, DefaultSettingsHoldNoWatchMember) {
  // The default service.json is the file of today: byte for byte, and without the
  // watch's or the outbox's settings.
  const std::string defaults = settings::to_json_text(settings::service_data());
  // The comparison is with a stored file, so a changed default or a different text layout fails
  // here too.
  EXPECT_EQ(defaults, slurp(platform::to_path(std::string(ZERLIN_TEST_FIXTURES) + "/settings/service.json.default")));
  EXPECT_EQ(defaults.find("fn_watch"), std::string::npos);
  EXPECT_EQ(defaults.find("outbox_days"), std::string::npos);
}

TEST_F(FnHealthReading, OffUnlessEnabledReadsAsOne) {
  // The calls of a collection with the default service.json: the reference.
  collect(watched_register());
  // Taken before any `fn_watch` is written. Each case below must repeat this list exactly, in
  // content and order.
  const std::vector<std::string> reference = sim_calls();
  // An empty reference would let the comparisons below pass without proving anything.
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(read_file(kRecord), fixture_record());
  // The reference itself must be free of the health calls; otherwise equality with it would not
  // show that the watch is off.
  for (const char* call : {"fn_query_data 1", "get_param_int 65625", "get_param_int 65720", "get_param_bool 6568",
                           "get_param_int 65637"})
    EXPECT_FALSE(sim_called(call)) << call;

  struct Case {
    const char* name;
    json fn_watch;
  };
  // The near misses matter most: 2 is a number but not 1, and the string "1.0" is refused although
  // the string " 1 " and the number 1.9 both switch the watch on in the next test. A `fn_watch`
  // that is an array counts as off.
  const Case cases[] = {
      {"enabled 0", json{{"enabled", 0}, {"expiry_days", 400}}},
      {"enabled false", json{{"enabled", false}}},
      {"enabled 2", json{{"enabled", 2}}},
      {"enabled \"1.0\" does not convert", json{{"enabled", "1.0"}}},
      {"enabled null", json{{"enabled", nullptr}}},
      {"fn_watch not an object", json::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    set_fn_watch(&c.fn_watch);
    collect(watched_register());
    EXPECT_EQ(read_file(kRecord), fixture_record());
    EXPECT_EQ(sim_calls(), reference) << "no extra driver call";
    // A setting that cannot be used must not appear in the log as a failed device query.
    EXPECT_EQ(errors("Не удалось сделать запрос к ФР"), 0);
  }
}

TEST_F(FnHealthReading, OnAddsFnHealthAsTheLastMember) {
  struct Case {
    const char* name;
    json enabled;
  };
  // All of these read as 1: true counts as 1, blanks around the digit are ignored, and 1.9 loses
  // its fraction.
  const Case cases[] = {{"1", 1}, {"true", true}, {"\" 1 \"", " 1 "}, {"1.9", 1.9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    const json fn_watch{{"enabled", c.enabled}};
    set_fn_watch(&fn_watch);
    collect(watched_register());

    json record = json::parse(read_file(kRecord));
    // Stops the test before back() and the key lookup, which would otherwise look at some other
    // member.
    ASSERT_TRUE(record.contains("fn_health"));
    // back() gives the value of the last member and the next check gives its key, so together they
    // pin both the content and the position.
    EXPECT_EQ(record.back(), full_health());
    EXPECT_EQ(std::prev(record.end()).key(), "fn_health");
    // Everything before it is today's record.
    record.erase("fn_health");
    EXPECT_EQ(record, json::parse(fixture_record()));
    // The text format holds for the new member too: CR LF, 4 spaces per level.
    EXPECT_NE(read_file(kRecord).find("\"vc\": \"2.1.1.6\",\r\n    \"fn_health\": {\r\n        \"unsent_documents\": \"3\","),
              std::string::npos);
    EXPECT_EQ(errors("Не удалось сделать запрос к ФР"), 0);
    EXPECT_TRUE(sim_called("fn_query_data 1 -> 0"));
  }
}

TEST_F(FnHealthReading, ValuesAsTheDriverGivesThem) {
  // `changes` edits the scenario and `expected` edits the health values, both through changed(),
  // so null removes a member in either. Each case states only what differs from the usual reading.
  struct Case {
    const char* name;
    json changes;     // scenario members set (null: removed)
    json expected;    // fn_health members that differ from full_health (null: absent)
    long query_errors;
  };
  // The three exchange values succeed or fail together: an impossible date also drops the count
  // and the number, and logs one error, not three. A raw 255 changes `fn_flags` alone while the
  // named flags keep their values, so those are not derived from it. Setting the three remaining
  // flags adds 131 to the usual 12, which gives 143.
  const Case cases[] = {
      {"nothing unsent: the first document's time is None",
       json{{"unsent_documents", 0}, {"first_unsent_number", nullptr}, {"first_unsent", nullptr}},
       json{{"unsent_documents", "0"}, {"first_unsent_number", "0"}, {"first_unsent_time", "None"}}, 0},
      {"exchange query fails: its three values are left out", json{{"fail", json::array({"ofd_exchange"})}},
       json{{"unsent_documents", nullptr}, {"first_unsent_number", nullptr}, {"first_unsent_time", nullptr}}, 1},
      {"first document's date impossible: the step fails", json{{"first_unsent", json::array({2023, 2, 29, 0, 0, 0})}},
       json{{"unsent_documents", nullptr}, {"first_unsent_number", nullptr}, {"first_unsent_time", nullptr}}, 1},
      {"raw flags given by the register", json{{"fn_flags", 255}}, json{{"fn_flags", "255"}}, 0},
      {"every flag set", json{{"fn_need_replacement", true}, {"fn_resource_exhausted", true}, {"fn_critical_error", true}},
       json{{"fn_flags", "143"}, {"need_replacement", "True"}, {"resource_exhausted", "True"}, {"critical_error", "True"}}, 0},
      {"no re-registration left", json{{"registrations_remain", 0}}, json{{"registrations_remain", "0"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    const json fn_watch{{"enabled", 1}};
    set_fn_watch(&fn_watch);
    // The same helper prepares both sides. With `unsent_documents` 0, for example, the register
    // loses its first document, and the expected values become "0", "0" and "None" while the other
    // seven stay.
    collect(changed(watched_register(), c.changes));
    const json expected = changed(full_health(), c.expected);
    // The record is written all the same, with the values that were read.
    ASSERT_TRUE(exists(kRecord));
    json record = json::parse(read_file(kRecord));
    EXPECT_EQ(record["fn_health"], expected);
    // A value outside `fn_health` shows that a failed health step does not cost the record its
    // other contents.
    EXPECT_EQ(record["dateTime_end"], "2025-02-01 00:00:00");
    // The count is exact, so a failure logged once per value instead of once per step would be
    // noticed.
    EXPECT_EQ(errors("Не удалось сделать запрос к ФР"), c.query_errors);
    EXPECT_EQ(errors("Не удалось сохранить информацию от ККТ"), 0);
  }
}

TEST_F(FnHealthReading, Generation10_8KnowsTheHealthParameters) {
  const json fn_watch{{"enabled", 1}};
  set_fn_watch(&fn_watch);
  // Only the version differs from the other tests, and the expected health values are the same
  // full set.
  collect(watched_register(), "10.8.1.0");

  json record = json::parse(read_file(kRecord));
  EXPECT_EQ(record["fn_health"], full_health());
  // Only the two 10.9 values fail, as always with this generation.
  EXPECT_EQ(errors("Не удалось сделать запрос к ФР"), 2);
  // An unsupported value still gets its member, with this text in place of a reading.
  EXPECT_EQ(record["fnExecution"], "Не поддерживается в текущей версии драйвера");
}

}  // namespace
}  // namespace zerlin::test
