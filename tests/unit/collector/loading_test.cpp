// Driver loading and the choice of interface generation, through the real loader
// and the simulated driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "collector/collector_fixture.h"
#include "collector/device_query.h"
#include "collector/driver.h"
#include "collector/loading.h"
#include "collector/plan.h"
#include "collector/records.h"
#include "platform/driver_location.h"
#include "platform/path.h"
#include "platform/registry.h"

namespace zerlin::test {
namespace {
using json = nlohmann::ordered_json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Stands in the record for a value that the 10.8 interface cannot read, so finding it there shows
// which generation was chosen.
constexpr const char* kNotSupported = "Не поддерживается в текущей версии драйвера";

json com_slot(int type, const std::string& port) {
  return json{{"type_connect", type}, {"com_port", port}, {"com_baudrate", "115200"}, {"ip", "192.168.0.10"},
              {"ip_port", "5555"}};
}

// Slot 0 is COM5 with type 1 and slot 1 is COM10 with type 0. The scenarios put their register on
// COM5.
json configured_com5() {
  return json{{"timeout_to_ip_port", 15}, {"atol", json::array({com_slot(1, "COM5"), com_slot(0, "COM10")})}};
}

// One full register on COM5. The version is the driver's own and is the only thing that varies
// between the cases.
json scenario(const std::string& version) {
  return json{{"version", version}, {"registers", json::array({full_register(com_match("COM5"))})}};
}

long count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// Looks only at lines indented by two blanks, which carry a failure's details. rfind with position
// 0 can match at the start of the line only, so it works as a prefix test.
bool details_mention(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind("  ", 0) == 0 && l.find(text) != std::string::npos; });
}

// `bad_format` ends the collection, while `not_four_parts` logs an error and then carries on like
// `generation_10_8`.
enum class Outcome { generation_10_9, generation_10_8, bad_format, not_four_parts };

struct VersionCase {
  const char* name;
  const char* version;
  Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.version; }

class CollectorVersionTest : public CollectorTest, public ::testing::WithParamInterface<VersionCase> {};

// Runs a full collection for each version and judges the choice by its effects: the log, the
// record's values and the driver calls made.
TEST_P(CollectorVersionTest, VersionChoosesTheInterfaceGeneration) {
  const VersionCase& c = GetParam();
  install_installed();
  write_scenario(scenario(c.version));
  write_connect(configured_com5());

  collector::get_atol_data();

  auto lines = messages();
  // The version is logged as the driver gives it, so "0010.9.0.0" keeps its leading zeros. at()
  // throws on an empty log, which fails the test instead of reading out of bounds.
  EXPECT_EQ(lines.at(0), std::string("[INFO] Инициализирован драйвер версии ") + c.version);
  const std::string record_name = "00106900123456.json";
  switch (c.outcome) {
    case Outcome::bad_format:
      // The log must end after the second line. Nothing is opened, no record directory appears and
      // the list of devices stays empty.
      EXPECT_THAT(lines, ElementsAre(lines.at(0), "[INFO] Некорректный формат версии"));
      EXPECT_FALSE(sim_called("open"));
      EXPECT_FALSE(exists("date"));
      EXPECT_EQ(service_json()["fiscals"], json::array());
      // Leaves the test here because the check after the switch expects a collected device, which
      // this outcome does not have.
      return;
    case Outcome::generation_10_9: {
      EXPECT_EQ(count(lines, "[ERROR] Не удалось сделать запрос к ФР"), 0);
      json r = record(record_name);
      EXPECT_EQ(r["attribute_marked"], "False");
      // Both 10.9 parameters carry real readings here, and the call log confirms that one of them
      // was asked of the driver.
      EXPECT_EQ(r["fnExecution"], "Исполнение 2");
      EXPECT_EQ(r["installed_driver"], c.version);
      EXPECT_TRUE(sim_called("get_param_bool 65855"));
      break;
    }
    case Outcome::not_four_parts:
      // The one difference from a plain 10.8 driver is this extra error; the fallthrough then
      // applies the same checks.
      EXPECT_EQ(lines.at(1), "[ERROR] Не удалось инициализировать драйвер");
      [[fallthrough]];
    case Outcome::generation_10_8: {
      // The two parameters of 10.9 fail without a driver call; every other value is read.
      EXPECT_EQ(count(lines, "[ERROR] Не удалось сделать запрос к ФР"), 2);
      json r = record(record_name);
      EXPECT_EQ(r["attribute_marked"], kNotSupported);
      EXPECT_EQ(r["fnExecution"], kNotSupported);
      EXPECT_EQ(r["attribute_excise"], "True");
      // The two trailing blanks belong to the value: the record keeps the text untrimmed.
      EXPECT_EQ(r["INN"], "7701234567  ");
      EXPECT_EQ(r["fn_serial"], "7281440500123456");
      EXPECT_EQ(r["installed_driver"], c.version);
      // The unsupported text alone would not show that the driver was left alone, so the call log
      // is checked for both parameters.
      EXPECT_FALSE(sim_called("get_param_bool 65855"));
      EXPECT_FALSE(sim_called("get_param_str 65874"));
      break;
    }
  }
  // Reached by the three outcomes that collect something: whichever generation was chosen, the
  // device is listed under its serial.
  EXPECT_EQ(service_json()["fiscals"].at(0)["serialNumber"], "00106900123456");
}

INSTANTIATE_TEST_SUITE_P(Versions, CollectorVersionTest,
                         ::testing::Values(VersionCase{"v10_9_5_0", "10.9.5.0", Outcome::generation_10_9},
                                           VersionCase{"v10_8_1_0", "10.8.1.0", Outcome::generation_10_8},
                                           VersionCase{"v10_10_0_0", "10.10.0.0", Outcome::generation_10_9},
                                           VersionCase{"v11_0_0_0", "11.0.0.0", Outcome::generation_10_8},
                                           // Parts are numbers of any length, compared by value.
                                           VersionCase{"v10_long_9", "10.0000000009.0.0", Outcome::generation_10_9},
                                           VersionCase{"v0010_9", "0010.9.0.0", Outcome::generation_10_9},
                                           VersionCase{"v10_huge", "10.99999999999999999999.1.1",
                                                       Outcome::generation_10_9},
                                           VersionCase{"v10_8_long_build", "10.8.0.12345678901234567890",
                                                       Outcome::generation_10_8},
                                           VersionCase{"v10_long_8", "10.00000000008.0.0", Outcome::generation_10_8},
                                           VersionCase{"v10_huge_major", "100000000000000000010.9.0.0",
                                                       Outcome::generation_10_8},
                                           VersionCase{"v10_9", "10.9", Outcome::bad_format},
                                           VersionCase{"v10_9_5", "10.9.5", Outcome::not_four_parts},
                                           VersionCase{"v10_x_5_0", "10.x.5.0", Outcome::not_four_parts}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the priority library is present. The failed check of the installed driver is logged but
// does not stop the collection.
TEST_F(CollectorTest, PriorityLibraryBesideAMissingInstalledDriver) {
  install_priority();
  write_scenario(scenario("10.9.5.0"));
  write_connect(configured_com5());

  collector::get_atol_data();

  auto lines = messages();
  const std::string lib = path(platform::driver_library_name());
  // Guards the three index accesses below; a shorter log ends the test here.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[INFO] Будет использоваться приоритетный файл библиотеки '" + lib + "'");
  EXPECT_EQ(lines[1], "[ERROR] Не удалось проверить версию установленного драйвера");
  EXPECT_EQ(lines[2], "[INFO] Инициализирован драйвер версии 10.9.5.0");
  json r = record("00106900123456.json");
  EXPECT_EQ(r["installed_driver"], "Error");
  EXPECT_EQ(r["fnExecution"], "Исполнение 2") << "the priority library's 10.9 is used";
}

TEST_F(CollectorTest, PriorityLibraryChoosesTheGenerationWhileTheRecordShowsTheInstalledVersion) {
  json installed = json{{"version", "10.8.1.0"}};
  install_installed(&installed);
  install_priority();
  write_scenario(scenario("10.9.5.0"));
  write_connect(configured_com5());

  collector::get_atol_data();

  auto lines = messages();
  EXPECT_THAT(lines, Contains("[INFO] Инициализирован драйвер версии 10.9.5.0"));
  EXPECT_THAT(lines, Not(Contains("[ERROR] Не удалось проверить версию установленного драйвера")));
  json r = record("00106900123456.json");
  EXPECT_EQ(r["installed_driver"], "10.8.1.0");
  EXPECT_EQ(r["attribute_marked"], "False");
}

// `incomplete_priority` is looked at first and a nonzero `create_result` second. With neither set,
// no library is installed at all.
struct BrokenDriverCase {
  const char* name;
  bool incomplete_priority;
  int create_result;
  const char* detail;  // in the failure's details
};

TEST_F(CollectorTest, ADriverThatCannotBeMadeLeavesThePlanWithoutAHandle) {
  // Three different points of failure: finding the library, resolving its functions, and creating
  // the instance. The log and the files must end up alike, and only the detail tells them apart.
  const BrokenDriverCase cases[] = {
      {"nothing installed", false, 0, "not-installed"},
      {"priority lacks a function", true, 0, "libfptr_end_read_records"},
      {"create fails", false, 3, "libfptr_create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    // A record from an earlier run, there to show that a collection that fails this way deletes
    // nothing.
    write_file(platform::join_path("date", "old.json"), "{}");
    // A complete installed driver stands beside the incomplete priority library, so the error also
    // shows that there is no falling back to the installed one.
    if (c.incomplete_priority) {
      install_installed();
      install_priority(true);
    } else if (c.create_result != 0) {
      install_installed();
    }
    json sc = scenario("10.9.5.0");
    // Written in all three cases; 0 lets creation succeed, so it affects only the last one.
    sc["create_result"] = c.create_result;
    write_scenario(sc);
    write_connect(configured_com5());

    collector::get_atol_data();

    auto lines = messages();
    EXPECT_THAT(lines, Contains("[ERROR] Не удалось инициализировать драйвер"));
    // The cause is searched in the full log, where the indented detail lines are, and not in the
    // messages checked above.
    EXPECT_TRUE(details_mention(log_lines("zerlin"), c.detail));
    // Configured slot 0 without a handle: the plan ends at once, old records stay.
    EXPECT_EQ(lines.back(), "[ERROR] Не удалось подключиться к ККТ");
    EXPECT_THAT(records(), ElementsAre("old.json"));
    EXPECT_FALSE(sim_called("open"));
  }
}

// With neither a driver nor a port, a record for the host is still written, and the older record
// stays beside it.
TEST_F(CollectorTest, NoDriverInAutoDetectWithoutPortsWritesTheHostRecord) {
  write_file(platform::join_path("date", "old.json"), "{}");

  collector::get_atol_data();  // default connect.json: auto-detect

  auto lines = messages();
  EXPECT_EQ(lines.at(0), "[ERROR] Не удалось инициализировать драйвер");
  EXPECT_EQ(lines.at(1), "[WARNING] COM-порты не найдены.");
  EXPECT_THAT(records(), ElementsAre("TV123456789_AD987654321.json", "old.json"));
  EXPECT_TRUE(exists("connect.json")) << "created with the defaults";
}

TEST_F(CollectorTest, NoDriverInAutoDetectWithPortsEndsThePlan) {
  // A single port is enough to change the outcome: there is now something to connect to, which
  // needs the handle, so the plan ends with a connection error and no host record.
  set_ports({{"COM3", "ATOL FPrint-22ПТК"}});

  collector::get_atol_data();

  // The whole log is compared, so no further attempt may follow the connection error.
  EXPECT_THAT(messages(), ElementsAre("[ERROR] Не удалось инициализировать драйвер",
                                      "[INFO] Найдены порты: {'port1': 'COM3'}",
                                      "[ERROR] Не удалось подключиться к ККТ"));
  EXPECT_FALSE(exists("date"));
}

}  // namespace
}  // namespace zerlin::test

#if defined(_WIN32)
namespace zerlin::test {
namespace {

// The installed driver as Windows finds it: INSTALL_DIR of the driver's registry key
// and bin\fptr10.dll below it. The Wine harness writes the value, e.g.
//   reg add "HKLM\Software\ATOL\Drivers\10.0\KKT" /v INSTALL_DIR /d "Z:\...\atol" /f
// with the simulated fptr10.dll copied to Z:\...\atol\bin.
TEST_F(CollectorTest, InstalledDriverIsFoundThroughTheRegistry) {
  platform::Registry& reg = platform::system_registry();
  // The key is opened in the registry view of the running process, since 32-bit and 64-bit
  // programs can see different contents under Software.
  auto key = reg.open_key(nullptr, "Software\\ATOL\\Drivers\\10.0\\KKT", platform::process_view());
  // A machine without the prepared key skips the test instead of failing it; the same goes for a
  // value that is absent or not a string.
  if (!key.ok()) GTEST_SKIP() << "the driver's key is missing: " << key;
  auto dir = reg.read_value(**key, "INSTALL_DIR");
  if (!dir.ok() || !std::holds_alternative<std::string>(*dir)) GTEST_SKIP() << "INSTALL_DIR is not set: " << dir;
  // Has to come before the path is asked for, because the point is to compare the real lookup with
  // the registry value read above.
  use_the_real_installed_driver();
  auto installed = platform::installed_driver_path();
  ASSERT_TRUE(installed.ok()) << installed;
  // The expected path is plain concatenation, so a value of Z:\atol gives Z:\atol\bin\fptr10.dll.
  // A value ending in a backslash would give a doubled one here.
  EXPECT_EQ(*installed, std::get<std::string>(*dir) + "\\bin\\fptr10.dll");
  write_scenario(json{{"version", "10.8.1.0"}, {"registers", json::array({full_register(com_match("COM5"))})}});
  write_connect(configured_com5());

  collector::get_atol_data();

  EXPECT_TRUE(sim_called("create -> 0"));
  auto lines = messages();
  // Ends the test before lines[0] is read from an empty log.
  ASSERT_FALSE(lines.empty());
  // Only the prefix is compared: rfind from position 0 returns 0 exactly when the line starts with
  // it. The version that follows is left open.
  EXPECT_EQ(lines[0].rfind("[INFO] Инициализирован драйвер версии ", 0), 0u) << lines[0];
  EXPECT_THAT(lines, Not(Contains("[ERROR] Не удалось инициализировать драйвер")));
}

}  // namespace
}  // namespace zerlin::test
#endif
