// The connection plan: configured slots, waits, auto-detection and the host record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/stop.h"
#include "collector/collector_fixture.h"
#include "collector/device_query.h"
#include "collector/loading.h"
#include "collector/plan.h"
#include "collector/port_detection.h"
#include "collector/records.h"
#include "platform/path.h"

namespace zerlin::test {
namespace {
using json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const json kTcpMatch = {{"Port", 2}, {"IPAddress", "192.168.0.11"}, {"IPPort", "5555"}};

// The type is a json value, not an int, so a case can pass the text "2" as well as the number 2.
// Every slot carries both COM and IP fields whatever its type, so the type alone decides which of
// them end up in the settings.
json slot(json type, const std::string& port = "COM5", const std::string& ip = "192.168.0.10") {
  return json{{"type_connect", type}, {"com_port", port}, {"com_baudrate", "115200"}, {"ip", ip}, {"ip_port", "5555"}};
}

// Each test describes the simulated registers with registers(), the two slots with connect(), runs
// get_atol_data() and then reads the outcome from four places: the log lines, the simulated
// driver's calls, the names in the record folder and the waits asked of clock_.
class CollectorPlanTest : public CollectorTest {
 protected:
  // Plants old.json, which belongs to no register. Whether it survives tells if the collection
  // removed the previous records, so nearly every expectation on records() depends on it. The
  // table tests need it again for each case and call next_case() first.
  void SetUp() override {
    CollectorTest::SetUp();
    install_installed();
    write_file(platform::join_path("date", "old.json"), "{}");
  }
  void registers(json regs) { write_scenario(json{{"version", "10.9.5.0"}, {"registers", std::move(regs)}}); }
  // The order of the arguments is the order of the slots: slot0 becomes atol[0] and is tried
  // first. The timeout is json so that tests can pass text such as "abc" or " 3 " and a negative
  // number.
  void connect(json slot0, json slot1, json timeout = 15) {
    write_connect(json{{"timeout_to_ip_port", timeout}, {"atol", json::array({std::move(slot0), std::move(slot1)})}});
  }
  long count(const std::string& line) const {
    auto lines = messages();
    return std::count(lines.begin(), lines.end(), line);
  }
  // Matches by prefix, so calls("set_settings") counts the attempts whatever settings text
  // follows. A count of 1 therefore proves that only one slot was tried.
  long calls(const std::string& prefix) const {
    auto c = sim_calls();
    return std::count_if(c.begin(), c.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // The messages after the driver's version line.
  std::vector<std::string> plan_messages() const {
    // Needs at least one logged line, since the first is skipped without a look at what it says.
    // Use it only after a collection that got as far as loading the driver.
    auto lines = messages();
    return std::vector<std::string>(lines.begin() + 1, lines.end());
  }
};

// The comparison is on the text, not on parsed JSON, so key order, spacing and the number or text
// form of each value are all part of what is fixed here.
TEST(CollectorSettingsText, SlotSettingsAreWrittenExactly) {
  struct Case {
    const char* name;
    json slot;
    const char* expected;
  };
  // Only the numbers 1 and 2 select COM and TCP/IP, and 2.0 counts as 2; the text "1" gives the
  // USB settings, whose values are text too. A missing, empty or zero rate becomes null, and so
  // does a missing port name or address, while "115200" becomes the number 115200.
  const Case cases[] = {
      {"COM", {{"type_connect", 1}, {"com_port", "COM5"}, {"com_baudrate", "115200"}},
       R"({"Model": 500, "Port": 0, "ComFile": "COM5", "BaudRate": 115200})"},
      {"COM, rate as a number", {{"type_connect", 1}, {"com_port", "COM5"}, {"com_baudrate", 9600}},
       R"({"Model": 500, "Port": 0, "ComFile": "COM5", "BaudRate": 9600})"},
      {"COM, empty rate", {{"type_connect", 1}, {"com_port", "COM5"}, {"com_baudrate", ""}},
       R"({"Model": 500, "Port": 0, "ComFile": "COM5", "BaudRate": null})"},
      {"COM, rate 0", {{"type_connect", 1}, {"com_port", "COM5"}, {"com_baudrate", 0}},
       R"({"Model": 500, "Port": 0, "ComFile": "COM5", "BaudRate": null})"},
      {"COM, nothing but the type", {{"type_connect", 1}},
       R"({"Model": 500, "Port": 0, "ComFile": null, "BaudRate": null})"},
      {"COM, port name escaped to ASCII", {{"type_connect", 1}, {"com_port", "КОМ\"1"}},
       R"({"Model": 500, "Port": 0, "ComFile": "\u041a\u041e\u041c\"1", "BaudRate": null})"},
      {"COM, port as a number", {{"type_connect", 1}, {"com_port", 4}},
       R"({"Model": 500, "Port": 0, "ComFile": 4, "BaudRate": null})"},
      {"TCP/IP", {{"type_connect", 2}, {"com_baudrate", "115200"}, {"ip", "192.168.0.10"}, {"ip_port", "5555"}},
       R"({"Model": 500, "Port": 2, "IPAddress": "192.168.0.10", "IPPort": "5555"})"},
      {"TCP/IP, port as a number", {{"type_connect", 2.0}, {"ip", "10.0.0.2"}, {"ip_port", 5555}},
       R"({"Model": 500, "Port": 2, "IPAddress": "10.0.0.2", "IPPort": 5555})"},
      {"TCP/IP, no address", {{"type_connect", 2}}, R"({"Model": 500, "Port": 2, "IPAddress": null, "IPPort": null})"},
      {"USB", {{"type_connect", 3}, {"com_baudrate", "115200"}}, R"({"Model": "500", "Port": "1"})"},
      {"type as text", {{"type_connect", "1"}, {"com_port", "COM5"}}, R"({"Model": "500", "Port": "1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collector::slot_settings_text(c.slot), c.expected);
  }
}

// A detected port's name comes from the system, so it is written as a JSON value
// like a slot's, whatever it holds.
TEST(CollectorSettingsText, DetectedPortSettingsAreWrittenLikeTheSlots) {
  struct Case {
    const char* name;
    std::string port;
    int rate;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "COM4", 115200, R"({"Model": 500, "Port": 0, "ComFile": "COM4", "BaudRate": 115200})"},
      {"quote and backslash", "COM\"4\\x", 9600,
       R"({"Model": 500, "Port": 0, "ComFile": "COM\"4\\x", "BaudRate": 9600})"},
      {"control character", std::string("COM4\n"), 57600,
       R"({"Model": 500, "Port": 0, "ComFile": "COM4\n", "BaudRate": 57600})"},
      {"Cyrillic, escaped to ASCII", "КОМ4", 115200,
       R"({"Model": 500, "Port": 0, "ComFile": "\u041a\u041e\u041c4", "BaudRate": 115200})"},
      {"bytes that are not UTF-8", std::string("COM\xff"), 115200,
       R"({"Model": 500, "Port": 0, "ComFile": "COM\ufffd", "BaudRate": 115200})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = collector::detected_port_settings_text(c.port, c.rate);
    EXPECT_EQ(text, c.expected);
    // Checks that the text parses, apart from the comparison above, so a wrong expected literal
    // could not let text through that is not JSON.
    EXPECT_TRUE(json::accept(text));
  }
}

// Text must hold the bare digits of a rate: "115200.0" and " 115200" fail although 115200 is
// accepted. All three slot types are tried because the rate is checked even for USB and TCP/IP,
// whose settings do not contain it.
TEST(CollectorSettingsText, RateThatIsNoDriverRateFails) {
  const json rates[] = {100, "100", "115200.0", 115200.5, true, " 115200", json::array({115200})};
  for (const auto& rate : rates) {
    SCOPED_TRACE(rate.dump());
    for (int type : {1, 2, 3})
      EXPECT_THROW(collector::slot_settings_text(json{{"type_connect", type}, {"com_baudrate", rate}}),
                   std::exception);
  }
}

TEST_F(CollectorPlanTest, EachSlotTypeReachesItsRegister) {
  struct Case {
    const char* name;
    json slot0;
    json match;
    const char* settings;
    const char* label;
  };
  const Case cases[] = {
      {"COM", slot(1), com_match("COM5"), R"({"Model": 500, "Port": 0, "ComFile": "COM5", "BaudRate": 115200})",
       "COM5"},
      {"COM without a port name", slot(1, ""), json{{"Port", 0}, {"ComFile", ""}},
       R"({"Model": 500, "Port": 0, "ComFile": "", "BaudRate": 115200})", "192.168.0.10:5555"},
      {"TCP/IP", slot(2), json{{"Port", 2}, {"IPAddress", "192.168.0.10"}},
       R"({"Model": 500, "Port": 2, "IPAddress": "192.168.0.10", "IPPort": "5555"})", "192.168.0.10:5555"},
      {"USB", slot(3), json{{"Port", "1"}}, R"({"Model": "500", "Port": "1"})", "USB"},
      {"type as text is USB", slot("2"), json{{"Port", "1"}}, R"({"Model": "500", "Port": "1"})", "USB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    registers(json::array({full_register(c.match)}));
    // A timeout of 0 keeps the TCP/IP case from waiting; slot 1 has type 0, which in second place
    // means that it is skipped.
    connect(c.slot0, slot(0), 0);

    collector::get_atol_data();

    // Keeps the calls in a local vector because the iterator found below points into it.
    auto sim = sim_calls();
    auto set = std::find_if(sim.begin(), sim.end(), [](const std::string& l) { return l.rfind("set_settings", 0) == 0; });
    // The two lines after set_settings are read by index below, so the test must stop here if they
    // are not there.
    ASSERT_LT(set + 2, sim.end());
    EXPECT_EQ(*set, std::string("set_settings ") + c.settings);
    // The order matters: the settings are handed over, then applied, and only then is the
    // connection opened. The 0 is what the simulated open returned.
    EXPECT_EQ(set[1], "apply_single_settings");
    EXPECT_EQ(set[2], "open -> 0");
    EXPECT_THAT(plan_messages(),
                ElementsAre(std::string("[INFO] Соединение с ККТ установлено (") + c.label + ")",
                            std::string("[INFO] Соединение с ККТ разорвано (") + c.label + ")",
                            "[INFO] Данные от ККТ получены",
                            // The old records go after the new ones are written.
                            "[INFO] Старые данные успешно удалены"));
    // The record is named after the register's serial number, and old.json is gone because this
    // collection wrote a record.
    EXPECT_THAT(records(), ElementsAre("00106900123456.json"));
    EXPECT_EQ(calls("set_settings"), 1) << "slot 1 of type 0 is not tried";
  }
}

// Each TCP/IP slot has its own wait before it is tried, so two of them wait twice. The timeout is
// in seconds and reaches the clock in milliseconds: 7 gives 7000.
TEST_F(CollectorPlanTest, TcpIpWaitsGoThroughTheClock) {
  struct Case {
    const char* name;
    json type0, type1, timeout;
    std::vector<milliseconds> waits;
  };
  // A timeout of 0 asks the clock for nothing at all, not for a wait of zero length. Text that is
  // no number falls back to 15, while " 3 " is read as 3 in spite of its spaces, which a baud rate
  // would not be allowed.
  const Case cases[] = {
      {"both TCP/IP", 2, 2, 15, {milliseconds(15000), milliseconds(15000)}},
      {"slot 0 only", 2, 0, 15, {milliseconds(15000)}},
      {"slot 1 only", 1, 2, 7, {milliseconds(7000)}},
      {"no wait", 2, 2, 0, {}},
      {"letters count as 15", 2, 3, "abc", {milliseconds(15000)}},
      {"text number", 2, 3, " 3 ", {milliseconds(3000)}},
      {"USB slots never wait", 3, 3, 15, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    connect(slot(c.type0), slot(c.type1), c.timeout);
    collector::get_atol_data();
    EXPECT_EQ(clock_.waits, c.waits);
  }
}

// A slot 0 that does not answer brings the host record and keeps the old records, even though slot
// 1 then answers and its record is written. The disconnected line for COM5 appears although no
// connection was established there.
TEST_F(CollectorPlanTest, Slot0FailsAndSlot1Answers) {
  registers(json::array({full_register(kTcpMatch)}));
  connect(slot(1), slot(2, "COM10", "192.168.0.11"));

  collector::get_atol_data();

  EXPECT_THAT(plan_messages(), ElementsAre("[INFO] Соединение с ККТ разорвано (COM5)",
                                           "[INFO] Соединение с ККТ установлено (192.168.0.11:5555)",
                                           "[INFO] Соединение с ККТ разорвано (192.168.0.11:5555)",
                                           "[INFO] Данные от ККТ получены"));
  // One wait only, the one before the TCP/IP slot 1; the COM slot 0 is tried at once.
  EXPECT_EQ(clock_.waits, std::vector<milliseconds>{milliseconds(15000)});
  // Old records stay; the device record is written beside them, then the host record.
  EXPECT_THAT(records(), ElementsAre("00106900123456.json", "TV123456789_AD987654321.json", "old.json"));
}

// The mirror of the test above: once slot 0 has answered, a slot 1 that fails brings no host
// record and does not keep the old records from being removed.
TEST_F(CollectorPlanTest, Slot0AnswersAndSlot1Fails) {
  registers(json::array({full_register(com_match("COM5"))}));
  connect(slot(1), slot(1, "COM10"));

  collector::get_atol_data();

  EXPECT_EQ(count("[INFO] Старые данные успешно удалены"), 1);
  EXPECT_EQ(count("[INFO] Соединение с ККТ разорвано (COM10)"), 1);
  EXPECT_THAT(records(), ElementsAre("00106900123456.json"));
}

// Here the settings text cannot even be built, so the driver never receives set_settings. The
// failure is logged, the check of the connection status still runs, and its line shows None
// because there is no connection to name. The host record follows as for any slot 0 that does not
// answer.
TEST_F(CollectorPlanTest, FailedSlotConnectionIsFollowedByTheStatusCheck) {
  json bad = slot(2);
  // 100 is not a rate the driver knows, so slot_settings_text throws on it.
  bad["com_baudrate"] = 100;
  connect(bad, slot(0), 0);

  collector::get_atol_data();

  EXPECT_THAT(plan_messages(), ElementsAre("[ERROR] Не удалось установить соединение с ККТ",
                                           "[INFO] Соединение с ККТ разорвано (None)"));
  EXPECT_THAT(records(), ElementsAre("TV123456789_AD987654321.json", "old.json"));
  EXPECT_FALSE(sim_called("set_settings"));
}

// The status is compared with 1 and 0 separately. A value such as 5 matches neither, so neither
// the connected nor the disconnected branch runs: nothing is logged, no host record is written and
// the old record stays.
TEST_F(CollectorPlanTest, StatusOtherThanOneOrZeroWritesNoHostRecord) {
  json reg = full_register(com_match("COM5"));
  reg["is_opened"] = 5;
  registers(json::array({reg}));
  connect(slot(1), slot(0));

  collector::get_atol_data();

  EXPECT_THAT(plan_messages(), IsEmpty());
  EXPECT_THAT(records(), ElementsAre("old.json"));
}

// Before slot 0 the exception leaves get_atol_data(), so the caller has to handle it. The clock is
// never asked for the negative wait.
TEST_F(CollectorPlanTest, NegativeWaitBeforeSlot0LeavesTheCollection) {
  connect(slot(2), slot(2), -1);
  EXPECT_THROW(collector::get_atol_data(), std::exception);
  EXPECT_THAT(clock_.waits, IsEmpty());
  EXPECT_FALSE(sim_called("set_settings"));
}

// The same timeout before slot 1 is caught and logged instead. Slot 0 found no register, which
// would normally bring the host record, but the plan ends before that point.
TEST_F(CollectorPlanTest, NegativeWaitBeforeSlot1EndsThePlan) {
  connect(slot(1), slot(2), -1);
  collector::get_atol_data();
  EXPECT_THAT(plan_messages(), ElementsAre("[INFO] Соединение с ККТ разорвано (COM5)",
                                           "[ERROR] Не удалось подключиться к ККТ"));
  EXPECT_THAT(records(), ElementsAre("old.json")) << "no host record once the plan has ended";
}

TEST_F(CollectorPlanTest, ConnectJsonWithoutTwoSlotsLeavesTheCollection) {
  struct Case {
    const char* name;
    json connect;
  };
  // Each row breaks the shape in another way. An object with the keys "0" and "1" does not pass
  // for an array, and the row without type_connect has its broken slot in second place.
  const Case cases[] = {
      {"atol is an object", {{"atol", {{"0", slot(1)}, {"1", slot(1)}}}}},
      {"one slot", {{"atol", json::array({slot(1)})}}},
      {"no atol", {{"timeout_to_ip_port", 15}}},
      {"slot is text", {{"atol", json::array({"COM5", slot(1)})}}},
      {"slot without type_connect", {{"atol", json::array({slot(1), json{{"com_port", "COM10"}}})}}},
      {"document is an array", json::array({slot(1), slot(1)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    write_connect(c.connect);
    // Asks for std::runtime_error, which the exceptions of nlohmann::json do not derive from, so
    // one of those escaping would fail the test. No set_settings may be sent, so slot 1 has to be
    // checked before slot 0 is tried.
    EXPECT_THROW(collector::get_atol_data(), std::runtime_error);
    EXPECT_FALSE(sim_called("set_settings"));
    EXPECT_THAT(records(), ElementsAre("old.json"));
  }
}

// A failure outside the single query steps ends the whole plan, not just this register: the
// healthy register on COM10 is never tried and the failing one does not enter the fiscals list.
TEST_F(CollectorPlanTest, DeviceQueryFailingAsAWholeEndsThePlan) {
  json reg = full_register(com_match("COM5"));
  // 0xDBFF is a high surrogate with no low surrogate after it, so the text cannot be converted
  // from UTF-16.
  reg["fn_serial"] = json{{"utf16", {0xDBFF}}};
  registers(json::array({reg, full_register(com_match("COM10"), "2")}));
  connect(slot(1), slot(1, "COM10"));

  collector::get_atol_data();

  EXPECT_EQ(messages().back(), "[ERROR] Не удалось подключиться к ККТ");
  EXPECT_EQ(calls("set_settings"), 1) << "slot 1 is not tried";
  EXPECT_THAT(records(), ElementsAre("old.json")) << "no record was written; a failed collection replaces none";
  EXPECT_EQ(service_json()["fiscals"], json::array());
}

// ---- auto-detect ----------------------------------------------------------------

TEST_F(CollectorPlanTest, AutoDetectWithoutAtolPorts) {
  // Type 0 in slot 0 turns on auto-detection, and slot 1 is then not used, whatever its type. The
  // description must contain ATOL in capitals, so "atol lower case" is not taken and no port is
  // left.
  set_ports({{"COM1", "Communications Port (COM1)"}, {"COM2", "atol lower case"}});
  connect(slot(0), slot(1));

  collector::get_atol_data();

  EXPECT_THAT(plan_messages(), ElementsAre("[WARNING] COM-порты не найдены."));
  EXPECT_THAT(records(), ElementsAre("TV123456789_AD987654321.json", "old.json"));
  EXPECT_FALSE(sim_called("set_settings"));
}

// A failed listing counts as an empty one: after the error comes the same warning as without
// ports, and the host record is written.
TEST_F(CollectorPlanTest, AutoDetectWhenPortsCannotBeListed) {
  collector::ScopedSerialPortsForTesting ports([]() -> platform::Result<std::vector<platform::SerialPort>> {
    return platform::Status(platform::Errc::unsupported, "no SetupAPI");
  });
  connect(slot(0), slot(1));

  collector::get_atol_data();

  EXPECT_THAT(plan_messages(),
              ElementsAre("[ERROR] Не удалось получить список COM-портов", "[WARNING] COM-порты не найдены."));
  EXPECT_THAT(records(), ElementsAre("TV123456789_AD987654321.json", "old.json"));
}

// Ports that are found but do not open bring no host record, unlike the case where no port is
// found at all.
TEST_F(CollectorPlanTest, AutoDetectWithPortsOfWhichNoneOpens) {
  set_ports({{"COM3", "ATOL FPrint-22ПТК (COM3)"}, {"COM7", "ATOL USB (COM7)"}});
  connect(slot(0), slot(1));

  collector::get_atol_data();

  EXPECT_THAT(plan_messages(), ElementsAre("[INFO] Найдены порты: {'port1': 'COM3', 'port2': 'COM7'}",
                                           "[INFO] Соединение с ККТ разорвано (COM3)",
                                           "[INFO] Соединение с ККТ разорвано (COM7)"));
  EXPECT_THAT(records(), ElementsAre("old.json"));
  // A detected port is opened straight after set_settings; apply_single_settings belongs to the
  // configured slots.
  EXPECT_FALSE(sim_called("apply_single_settings"));
}

TEST_F(CollectorPlanTest, AutoDetectWhereTheSecondPortOpens) {
  // The modem is left out before the ports are numbered, so COM7 becomes port2, not port3.
  set_ports({{"COM3", "ATOL (COM3)"}, {"COM4", "Modem"}, {"COM7", "ATOL (COM7)"}});
  registers(json::array({full_register(com_match("COM7"))}));
  // In auto-detection slot 0 still supplies the baud rate for the ports that are found; its own
  // com_port plays no part.
  json slot0 = slot(0);
  slot0.erase("com_baudrate");  // 115200 then
  connect(slot0, slot(1));

  collector::get_atol_data();

  EXPECT_THAT(plan_messages(),
              ElementsAre("[INFO] Найдены порты: {'port1': 'COM3', 'port2': 'COM7'}",
                          "[INFO] Соединение с ККТ разорвано (COM3)", "[INFO] Соединение с ККТ установлено (COM7)",
                          "[INFO] Соединение с ККТ разорвано (COM7)", "[INFO] Данные от ККТ получены",
                          "[INFO] Старые данные успешно удалены"));
  EXPECT_TRUE(sim_called(R"(set_settings {"Model": 500, "Port": 0, "ComFile": "COM7", "BaudRate": 115200})"));
  EXPECT_THAT(records(), ElementsAre("00106900123456.json"));
}

// Before, the name went into the settings text unescaped: the driver got text that
// is not JSON and the register on that port was never reached.
TEST_F(CollectorPlanTest, AutoDetectReachesAPortWhoseNameNeedsEscaping) {
  // The name is \\.\COM"7. In the settings text every backslash is doubled and the quote is
  // escaped, while the log line shows the name as it is.
  const std::string port = "\\\\.\\COM\"7";
  set_ports({{port, "ATOL"}});
  registers(json::array({full_register(com_match(port))}));
  connect(slot(0), slot(1));

  collector::get_atol_data();

  EXPECT_TRUE(sim_called(R"(set_settings {"Model": 500, "Port": 0, "ComFile": "\\\\.\\COM\"7", "BaudRate": 115200})"));
  EXPECT_EQ(count("[INFO] Соединение с ККТ установлено (" + port + ")"), 1);
  EXPECT_THAT(records(), ElementsAre("00106900123456.json"));
}

// The register is read once through each port, so the data are received twice, but both readings
// share one serial number and end up in one record file and one fiscals entry. The old records are
// removed once, after both.
TEST_F(CollectorPlanTest, AutoDetectWithTwoPortsToOneRegister) {
  set_ports({{"COM3", "ATOL"}, {"COM7", "ATOL"}});
  registers(json::array({full_register(json::object())}));  // any settings reach it
  json slot0 = slot(0);
  slot0["com_baudrate"] = 57600;
  connect(slot0, slot(1));

  collector::get_atol_data();

  EXPECT_EQ(count("[INFO] Старые данные успешно удалены"), 1);
  EXPECT_EQ(count("[INFO] Данные от ККТ получены"), 2);
  EXPECT_TRUE(sim_called(R"(set_settings {"Model": 500, "Port": 0, "ComFile": "COM3", "BaudRate": 57600})"));
  EXPECT_THAT(records(), ElementsAre("00106900123456.json"));
  EXPECT_EQ(service_json()["fiscals"].size(), 1u);
}

// An empty rate is not the same as a missing one: without the key 115200 is used, whereas "" ends
// the plan after the ports have been listed and before any is opened. A configured slot with an
// empty rate gets null instead.
TEST_F(CollectorPlanTest, AutoDetectWithAnEmptyRateEndsBeforeTheFirstPort) {
  set_ports({{"COM3", "ATOL"}});
  json slot0 = slot(0);
  slot0["com_baudrate"] = "";
  connect(slot0, slot(1));

  collector::get_atol_data();

  EXPECT_THAT(plan_messages(),
              ElementsAre("[INFO] Найдены порты: {'port1': 'COM3'}", "[ERROR] Не удалось подключиться к ККТ"));
  EXPECT_FALSE(sim_called("set_settings"));
  EXPECT_THAT(records(), ElementsAre("old.json"));
}

// A stop request ends the wait before a TCP/IP register and lets no register be
// queried or written after it; what was written before it stays.
TEST_F(CollectorPlanTest, StopRequestLetsNoRegisterBeginAfterIt) {
  // The line names both the wait that was cut and the query that did not happen. A stop that comes
  // before the plan, with no wait pending, names only the query.
  const std::string kWaitCut =
      "[INFO] Остановка службы, прервано: ожидание перед подключением к ККТ по TCP/IP и опрос ККТ";
  struct Case {
    const char* name;
    json slot0, slot1;
    bool stop_before_the_plan;  // else at the first wait
    long settings_calls;
    std::vector<std::string> records;
    std::string stop_line;
  };
  const Case cases[] = {
      {"in the wait before slot 0", slot(2, "COM10", "192.168.0.11"), slot(1), false, 0, {"old.json"}, kWaitCut},
      // Cut short: the new record is written, the old ones it did not reach stay.
      {"in the wait before slot 1", slot(1), slot(2, "COM10", "192.168.0.11"), false, 1,
       {"00106900123456.json", "old.json"}, kWaitCut},
      {"before the plan, no wait", slot(1), slot(1, "COM10"), true, 0, {"old.json"},
       "[INFO] Остановка службы, прервано: опрос ККТ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    // Both registers would answer, so a record that is absent at the end is due to the stop and
    // not to a register that could not be reached.
    registers(json::array({full_register(com_match("COM5")), full_register(kTcpMatch, "00106900654321")}));
    connect(c.slot0, c.slot1, 60);
    if (c.stop_before_the_plan) request_stop();
    // Raises the stop from inside the first wait. The last case has two COM slots and never waits,
    // so its stop comes from the line above instead.
    clock_.on_wait = [](std::size_t n) {
      if (n == 1) request_stop();
    };

    collector::get_atol_data();

    EXPECT_EQ(calls("set_settings"), c.settings_calls);
    EXPECT_THAT(records(), ::testing::ElementsAreArray(c.records)) << "no host record either";
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.stop_line), 1) << testing::PrintToString(lines);
    // True only for the stop before slot 1, where slot 0 had already been read.
    if (c.settings_calls == 1) {
      // The register that was read before the stop is in the fiscals register; the other is not.
      EXPECT_NE(service_json().dump().find("00106900123456"), std::string::npos);
      EXPECT_EQ(service_json().dump().find("00106900654321"), std::string::npos);
    }
  }
}

// The register on COM7 would answer if it were tried. That set_settings is never sent shows the
// stop request being looked at again after the listing and before the first port is opened.
TEST_F(CollectorPlanTest, StopRequestWhileThePortsAreListedOpensNoPort) {
  registers(json::array({full_register(com_match("COM7"))}));
  collector::ScopedSerialPortsForTesting ports([]() -> platform::Result<std::vector<platform::SerialPort>> {
    request_stop();  // arrives while the system lists its ports
    return std::vector<platform::SerialPort>{{"COM7", "ATOL (COM7)"}};
  });
  connect(slot(0), slot(1));

  collector::get_atol_data();

  EXPECT_FALSE(sim_called("set_settings"));
  EXPECT_THAT(records(), ElementsAre("old.json"));
  EXPECT_THAT(log_lines(), Contains("[INFO] Остановка службы, прервано: опрос ККТ"));
}

}  // namespace
}  // namespace zerlin::test
