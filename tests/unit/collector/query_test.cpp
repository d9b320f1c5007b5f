// The device query and the records, on a register of the simulated driver reached
// through a configured COM slot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "collector/collector_fixture.h"
#include "collector/device_query.h"
#include "collector/loading.h"
#include "collector/plan.h"
#include "collector/records.h"
#include "platform/path.h"

namespace zerlin::test {
namespace {
using json = nlohmann::ordered_json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Text, not a number, because the leading zeros are part of the record's file name.
const char* const kSerial = "00106900123456";

json slot(int type, const std::string& port) {
  return json{{"type_connect", type}, {"com_port", port}, {"com_baudrate", "115200"}, {"ip", "192.168.0.10"},
              {"ip_port", "5555"}};
}

// Most tests change one member of a complete register and look at what that does to the record
// file, the fiscals list and the error lines. No old record is planted here, so an empty records()
// means that nothing was written.
class CollectorQueryTest : public CollectorTest {
 protected:
  // Collects from one register on COM5 (slot 1, COM10, is tried too but answers nothing).
  void collect(const json& reg) {
    install_installed();
    write_scenario(json{{"version", "10.9.5.0"}, {"registers", json::array({reg})}});
    write_connect(json{{"timeout_to_ip_port", 15}, {"atol", json::array({slot(1, "COM5"), slot(1, "COM10")})}});
    collector::get_atol_data();
  }
  // Compares whole lines, so an error with more text after the message does not count.
  long errors(const std::string& message) const {
    auto lines = messages();
    return std::count(lines.begin(), lines.end(), "[ERROR] " + message);
  }
  json fiscals() const { return service_json()["fiscals"]; }
  // The entry a register leaves in the fiscals list. Only the serial number varies between these
  // tests; the other two values are the same for every register collected here.
  json fiscal_entry(const std::string& serial) const {
    return json{{"serialNumber", serial}, {"fn_serial", "7281440500123456"}, {"v_time", "2024-05-06 07:08:09"}};
  }
};

// The dates are json so that a case can pass null for a date that is not set, or an array of parts
// for a date that does not exist.
json licence(int number, const std::string& name, json from = "2023-01-01 00:00:00",
             json until = "2033-01-01 23:59:59") {
  return json{{"number", number}, {"name", name}, {"from", from}, {"until", until}};
}

TEST_F(CollectorQueryTest, DeviceRecordIsWrittenExactly) {
  json reg = full_register(com_match("COM5"), kSerial);
  // Number 7 is given twice with different names and start dates, so the comparison with the
  // stored file also fixes what becomes of a repeated number. 29 February 2024 is a real date and
  // must go through.
  reg["licenses"] = json::array({licence(7, "Лицензия ФФД 1.2"), licence(12, "Маркировка", "2024-02-29 12:00:00"),
                                 licence(7, "Лицензия ФФД 1.2, продлена", "2024-01-01 00:00:00")});
  collect(reg);

  EXPECT_EQ(read_file(platform::join_path("date", std::string(kSerial) + ".json")),
            slurp(platform::to_path(std::string(ZERLIN_TEST_FIXTURES) + "/collector/device_record.json")));
  // The complete list of lines: with no previous records in the folder there is none about
  // removing old data, and COM10 gets its disconnected line though it never connected.
  EXPECT_THAT(messages(), ElementsAre("[INFO] Инициализирован драйвер версии 10.9.5.0",
                                      "[INFO] Соединение с ККТ установлено (COM5)",
                                      "[INFO] Соединение с ККТ разорвано (COM5)", "[INFO] Данные от ККТ получены",
                                      "[INFO] Соединение с ККТ разорвано (COM10)"));
  EXPECT_EQ(fiscals(), json::array({fiscal_entry(kSerial)}));
  // The driver got the byte-exact settings and the records identifier back.
  EXPECT_TRUE(sim_called(R"(set_settings {"Model": 500, "Port": 0, "ComFile": "COM5", "BaudRate": 115200})"));
  EXPECT_TRUE(sim_called("set_param_str 65764 licenses-1"));
  EXPECT_TRUE(sim_called("end_read_records"));
}

// Calls get_date_non_kkt() directly, without a driver or a plan, and compares the file byte for
// byte.
TEST_F(CollectorQueryTest, HostRecordIsWrittenExactly) {
  collector::get_date_non_kkt();
  EXPECT_EQ(read_file(platform::join_path("date", "TV123456789_AD987654321.json")),
            slurp(platform::to_path(std::string(ZERLIN_TEST_FIXTURES) + "/collector/host_record.json")));

  // A missing identifier shows as "None", in the name too.
  host_.teamviewer_id.reset();
  collector::get_date_non_kkt();
  json r = record("TVNone_AD987654321.json");
  EXPECT_EQ(r["teamviewer_id"], "None");
  EXPECT_FALSE(r.contains("v_time"));
}

TEST_F(CollectorQueryTest, RegistrationDateFollowsTheNumberOfRegistrations) {
  struct Case {
    const char* name;
    json registrations;
    json first_document;  // null: not set
    const char* expected;
    long query_errors;
  };
  // Only a count of exactly 1 takes the date of the registration itself, 2023-02-01 10:20:30. With
  // 0 or 3 the date of the first document is used. If that date cannot be read, one query error is
  // logged and the record is still written, with "None" as the date.
  const Case cases[] = {
      {"registered once", 1, "2022-01-10 09:00:00", "2023-02-01 10:20:30", 0},
      {"registered three times", 3, "2022-01-10 09:00:00", "2022-01-10 09:00:00", 0},
      {"count zero", 0, "2021-12-31 23:59:59", "2021-12-31 23:59:59", 0},
      {"date not readable", 3, nullptr, "None", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    json reg = full_register(com_match("COM5"), kSerial);
    reg["registrations"] = c.registrations;
    // The key has to be absent for the date to count as not set, so null in the table is turned
    // into an erase.
    if (c.first_document.is_null())
      reg.erase("first_document");
    else
      reg["first_document"] = c.first_document;
    collect(reg);
    EXPECT_EQ(record(std::string(kSerial) + ".json")["datetime_reg"], c.expected);
    EXPECT_EQ(errors("Не удалось сделать запрос к ФР"), c.query_errors);
  }
}

// One missing value gives two errors: the query step stops at it, and the record then cannot be
// saved without it. The fiscals entry does not depend on the validity and is still made.
TEST_F(CollectorQueryTest, ValidityNotSetLeavesNoRecordButUpsertsTheRegister) {
  json reg = full_register(com_match("COM5"), kSerial);
  reg.erase("validity");
  collect(reg);

  EXPECT_THAT(records(), IsEmpty());
  EXPECT_EQ(errors("Не удалось сделать запрос к ФР"), 1);
  EXPECT_EQ(errors("Не удалось сохранить информацию от ККТ"), 1);
  EXPECT_EQ(fiscals(), json::array({fiscal_entry(kSerial)}));
  // The step ended before the firmware query and before closing.
  EXPECT_FALSE(sim_called("close"));
  EXPECT_FALSE(sim_called("query_data 2"));
  EXPECT_THAT(messages(), Not(Contains("[INFO] Соединение с ККТ разорвано (COM5)")));
}

TEST_F(CollectorQueryTest, Licences) {
  struct Case {
    const char* name;
    json licenses;
    json expected;  // null: no record
  };
  // No licences gives an empty object and a normal record; the null in the last two rows means
  // that no record is expected at all. Licences are keyed by their number as text. 2023 was no
  // leap year, so 29 February 2023 is refused.
  const Case cases[] = {
      {"none", json::array(), json::object()},
      {"several",
       json::array({licence(3, "Первая"), licence(100, "Сотая")}),
       json{{"3", {{"name", "Первая"}, {"dateFrom", "2023-01-01 00:00:00"}, {"dateUntil", "2033-01-01 23:59:59"}}},
            {"100", {{"name", "Сотая"}, {"dateFrom", "2023-01-01 00:00:00"}, {"dateUntil", "2033-01-01 23:59:59"}}}}},
      {"dates not set", json::array({licence(3, "Первая", nullptr, nullptr)}), nullptr},
      {"impossible date", json::array({licence(3, "Первая", json::array({2023, 2, 29, 0, 0, 0}))}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    json reg = full_register(com_match("COM5"), kSerial);
    reg["licenses"] = c.licenses;
    collect(reg);
    if (c.expected.is_null()) {
      EXPECT_THAT(records(), IsEmpty());
      EXPECT_EQ(errors("Не удалось сохранить информацию от ККТ"), 1);
    } else {
      EXPECT_EQ(record(std::string(kSerial) + ".json")["licenses"], c.expected);
    }
    // Holds for every row: a register whose record could not be saved is still entered in the
    // fiscals list.
    EXPECT_EQ(fiscals(), json::array({fiscal_entry(kSerial)}));
  }
}

// An empty serial number is accepted and leaves only the extension as the file name, unlike the
// names refused in the next test.
TEST_F(CollectorQueryTest, EmptySerialNumberGivesDotJson) {
  collect(full_register(com_match("COM5"), ""));
  EXPECT_THAT(records(), ElementsAre(".json"));
  EXPECT_EQ(fiscals(), json::array({fiscal_entry("")}));
}

TEST_F(CollectorQueryTest, SerialNumberThatCannotBeAFileNameGivesNoRecord) {
  // Path separators, the two dot names, characters that Windows does not allow in file names and a
  // control character. They are refused on every platform.
  const char* serials[] = {"../evil", "a/b", "a\\b", ".", "..", "COM<1>", "x:y", "a\"b", "what?", "tab\there", "a|b",
                           "a*"};
  for (const char* serial : serials) {
    SCOPED_TRACE(serial);
    next_case();
    collect(full_register(com_match("COM5"), serial));
    EXPECT_FALSE(exists("date")) << "nothing written anywhere under the record folder";
    EXPECT_FALSE(exists("evil.json"));
    EXPECT_EQ(errors("Не удалось сохранить информацию от ККТ"), 1);
    // The collector's own line only says that saving failed; the reason is in the zerlin log.
    auto lines = log_lines("zerlin");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("cannot be a file name") != std::string::npos; }));
    EXPECT_EQ(fiscals(), json::array({fiscal_entry(serial)}));
  }
}

TEST_F(CollectorQueryTest, LongTextIsReadAgainWithTheSizeTheDriverAsks) {
  json reg = full_register(com_match("COM5"), kSerial);
  // 3000 characters and the terminator make 3001. The first call offers 512 and is told 3001, the
  // second offers exactly that. The size counts characters, not UTF-8 bytes, of which "Я" takes
  // two.
  reg["organization_name"] = json{{"repeat", "Я"}, {"times", 3000}};
  collect(reg);

  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "Я";
  EXPECT_EQ(record(std::string(kSerial) + ".json")["organizationName"], expected);
  EXPECT_TRUE(sim_called("get_param_str 1048 [512] -> 3001"));
  EXPECT_TRUE(sim_called("get_param_str 1048 [3001] -> 3001"));
}

TEST_F(CollectorQueryTest, FaultyDriverTextsFailTheirStep) {
  struct Case {
    const char* name;
    const char* member;
    json value;
  };
  // 0xD800 needs a low surrogate after it but gets 0x41, and 0xDFFF is a low surrogate with no
  // high one before it. The last two rows give valid text but claim a length of 1073741824 or -5,
  // which must be refused and not used as a buffer size.
  const Case cases[] = {
      {"unpaired surrogate", "rnm", json{{"utf16", {0xD800, 0x41}}}},
      {"beyond Unicode", "rnm", json{{"utf16", {0x41, 0xDFFF}}}},
      {"absurd size", "rnm", json{{"text", "x"}, {"claim_size", 1 << 30}}},
      {"negative size", "rnm", json{{"text", "x"}, {"claim_size", -5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    json reg = full_register(com_match("COM5"), kSerial);
    reg[c.member] = c.value;
    collect(reg);
    // RNM is missing: no record, yet the register is upserted and the plan goes on.
    EXPECT_EQ(errors("Не удалось сделать запрос к ФР"), 1);
    EXPECT_EQ(errors("Не удалось сохранить информацию от ККТ"), 1);
    EXPECT_THAT(records(), IsEmpty());
    EXPECT_EQ(fiscals(), json::array({fiscal_entry(kSerial)}));
    // The attempt on COM10 proves that the plan went on to slot 1.
    EXPECT_TRUE(sim_called(R"(set_settings {"Model": 500, "Port": 0, "ComFile": "COM10", "BaudRate": 115200})"));
  }
}

// The serial number is the one text whose failure is not confined to its step. The record name and
// the fiscals entry both need it, so nothing is written and the plan ends.
TEST_F(CollectorQueryTest, UnreadableSerialNumberEndsThePlan) {
  json reg = full_register(com_match("COM5"), kSerial);
  reg["serial_number"] = json{{"utf16", {0x41, 0xDC00}}};
  collect(reg);

  auto lines = messages();
  EXPECT_EQ(lines.back(), "[ERROR] Не удалось подключиться к ККТ");
  EXPECT_THAT(records(), IsEmpty());
  EXPECT_EQ(fiscals(), json::array());
  EXPECT_FALSE(sim_called(R"(set_settings {"Model": 500, "Port": 0, "ComFile": "COM10")"))
      << "slot 1 is not reached";
}

}  // namespace
}  // namespace zerlin::test

namespace zerlin::test {
namespace {

TEST_F(CollectorQueryTest, HostRecordNameThatWouldLeaveTheRecordFolderIsRefused) {
  // The identifier becomes part of the file name, so it has to pass the same kind of check as a
  // serial number. Here the refusal reaches the caller as an exception instead of a log line.
  const char* bad_ids[] = {"../../outside", "a\\b", "x:y"};
  for (const char* id : bad_ids) {
    SCOPED_TRACE(id);
    host_.anydesk_id = id;
    EXPECT_THROW(collector::get_date_non_kkt(), std::invalid_argument);
    EXPECT_FALSE(exists("outside.json"));
    EXPECT_THAT(records(), IsEmpty());
  }
}

TEST_F(CollectorQueryTest, LicenceListThatNeverEndsFailsTheStep) {
  json reg = full_register(com_match("COM5"), kSerial);
  json many = json::array();
  // 1001 entries, numbered 0 to 1000, are already more than the step will read. It must give up
  // and not go on for as long as the driver keeps returning records.
  for (int i = 0; i < 1001; ++i) many.push_back(licence(i, "L"));
  reg["licenses"] = many;
  collect(reg);
  EXPECT_THAT(records(), IsEmpty());
  EXPECT_EQ(errors("Не удалось сохранить информацию от ККТ"), 1);
  EXPECT_EQ(fiscals(), json::array({fiscal_entry(kSerial)})) << "the register is still upserted";
}

}  // namespace
}  // namespace zerlin::test
