// The driver host: the channel's protocol, read strictly, and a collection whose
// driver crashes, aborts, exits or hangs in a real child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/stop.h"
#include "base/testing.h"
#include "collector/collector_fixture.h"
#include "collector/driver.h"
#include "collector/driver_host.h"
#include "collector/driver_protocol.h"
#include "collector/loading.h"
#include "metrics/facts.h"
#include "platform/path.h"
#include "platform/testing.h"
#include "settings/service_settings.h"
#include "support/child_processes.h"
#include "support/env_guard.h"
#include "support/hex.h"

namespace zerlin::test {
namespace {
using json = nlohmann::ordered_json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace protocol = collector::protocol;

// ---- the protocol ---------------------------------------------------------------

std::string header(const char* magic, int version, int type, std::uint32_t length) {
  std::string h(magic, 2);
  h += static_cast<char>(version);
  h += static_cast<char>(type);
  for (int i = 0; i < 4; ++i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
  return h;
}

TEST(DriverProtocol, FramesRoundTrip) {
  protocol::Writer w;
  w.u8(7).u32(0xFFFFFFFFu).i32(-5).text("").text("ООО \"Ромашка\"").text(std::string("a\0b", 3));
  const std::string bytes = protocol::frame(protocol::FrameType::reply, w.payload());
  const auto [type, payload] = protocol::parse_frame(bytes);
  EXPECT_EQ(type, protocol::FrameType::reply);
  protocol::Reader r(payload);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_EQ(r.u32(), 0xFFFFFFFFu);
  EXPECT_EQ(r.i32(), -5);
  EXPECT_EQ(r.text(), "");
  EXPECT_EQ(r.text(), "ООО \"Ромашка\"");
  EXPECT_EQ(r.text(), std::string("a\0b", 3));
  EXPECT_NO_THROW(r.finish());
}

TEST(DriverProtocol, WhatIsNotAFrameIsRefused) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string ok_payload = "\x01";
  const Case cases[] = {
      {"empty", ""},
      {"half a header", header("ZD", 1, 3, 1).substr(0, 5)},
      {"another magic", header("ZE", 1, 3, 1) + ok_payload},
      {"another version", header("ZD", 2, 3, 1) + ok_payload},
      {"version 0", header("ZD", 0, 3, 1) + ok_payload},
      {"frame type 0", header("ZD", 1, 0, 1) + ok_payload},
      {"frame type 4", header("ZD", 1, 4, 1) + ok_payload},
      {"payload over the bound", header("ZD", 1, 3, protocol::kMaxPayload + 1)},
      {"length 4 GiB", header("ZD", 1, 3, 0xFFFFFFFFu)},
      {"payload shorter than the header says", header("ZD", 1, 3, 5) + "abc"},
      {"payload longer than the header says", header("ZD", 1, 3, 1) + "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(protocol::parse_frame(c.bytes), protocol::ProtocolError);
  }
  EXPECT_NO_THROW(protocol::parse_frame(header("ZD", 1, 3, 1) + ok_payload));
  EXPECT_NO_THROW(protocol::parse_frame(header("ZD", 1, 3, protocol::kMaxPayload) +
                                        std::string(protocol::kMaxPayload, 'x')));
}

TEST(DriverProtocol, PayloadsAreReadToTheLastByte) {
  protocol::Writer w;
  w.u32(3);
  {
    protocol::Reader r(w.payload());
    EXPECT_THROW(r.text(), protocol::ProtocolError) << "a text of 3 bytes with none after its length";
  }
  {
    const std::string three = w.payload().substr(0, 3);
    protocol::Reader r(three);
    EXPECT_THROW(r.u32(), protocol::ProtocolError);
  }
  {
    const std::string longer = w.payload() + "abcd";
    protocol::Reader r(longer);
    EXPECT_EQ(r.text(), "abc");
    EXPECT_THROW(r.finish(), protocol::ProtocolError) << "a byte left over";
  }
}

TEST(DriverProtocol, TheHostRefusesRequestsItDoesNotKnow) {
  collector::DriverCallServer server;
  EXPECT_THROW(server.serve(""), protocol::ProtocolError);
  EXPECT_THROW(server.serve(std::string(1, '\0')), protocol::ProtocolError);
  EXPECT_THROW(server.serve(std::string(1, static_cast<char>(21))), protocol::ProtocolError);
  // A known call with a field missing.
  EXPECT_THROW(server.serve(std::string(1, static_cast<char>(protocol::Op::open))), protocol::ProtocolError);
  // A call on a driver that was never loaded is a failed call, not a broken channel.
  protocol::Writer w;
  w.u8(static_cast<std::uint8_t>(protocol::Op::open)).u32(42);
  const std::string reply = server.serve(w.payload());
  protocol::Reader r(reply);
  EXPECT_EQ(r.u8(), static_cast<std::uint8_t>(protocol::Status::failed));
  EXPECT_THAT(r.text(), HasSubstr("no driver 42"));
}

class DriverHostProtocolTest : public CollectorTest {};

TEST_F(DriverHostProtocolTest, AnAnswerOutOfProtocolIsAFaultThatEndsTheHost) {
  struct Case {
    const char* name;
    std::string answer;
  };
  protocol::Writer loaded;
  loaded.u8(0).u32(1);
  protocol::Writer failed_without_text;
  failed_without_text.u8(1);
  const Case cases[] = {
      {"another magic", header("XX", 1, 3, 5) + loaded.payload()},
      {"another version", header("ZD", 9, 3, 5) + loaded.payload()},
      {"a length over the bound", header("ZD", 1, 3, protocol::kMaxPayload + 1)},
      {"a hello in place of a reply", protocol::frame(protocol::FrameType::hello, loaded.payload())},
      {"a failure without its text", protocol::frame(protocol::FrameType::reply, failed_without_text.payload())},
      {"a byte after the fields", protocol::frame(protocol::FrameType::reply, loaded.payload() + "x")},
      {"an unknown status", protocol::frame(protocol::FrameType::reply, std::string("\x07", 1) + "abcd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    EnvGuard answers("ZERLIN_TEST_HOST_ANSWERS", hex(c.answer));
    try {
      collector::Driver::create(sim_library_path(), collector::Generation::v10_8);
      ADD_FAILURE() << "a driver was made from an answer out of protocol";
    } catch (const collector::DriverFault& f) {
      EXPECT_EQ(f.cause(), collector::DriverFault::Cause::protocol) << f.what();
      EXPECT_EQ(f.call(), "загрузка драйвера");
      EXPECT_THAT(f.cause_text(), HasSubstr("некорректный ответ"));
    }
    EXPECT_THAT(live_children(), IsEmpty());
  }
}

TEST_F(DriverHostProtocolTest, AShortAnswerThenSilenceIsATimeout) {
  write_file("service.json", json{{"driver", {{"call_timeout", 1}}}}.dump());
  EnvGuard answers("ZERLIN_TEST_HOST_ANSWERS", hex(header("ZD", 1, 3, 5) + std::string("\x00\x01", 2)));
  try {
    collector::Driver::create(sim_library_path(), collector::Generation::v10_8);
    ADD_FAILURE() << "a driver was made from a short answer";
  } catch (const collector::DriverFault& f) {
    EXPECT_EQ(f.cause(), collector::DriverFault::Cause::timeout) << f.what();
    EXPECT_EQ(f.cause_text(), "нет ответа за 1 s, процесс драйвера завершён");
  }
  EXPECT_THAT(live_children(), IsEmpty());
}

TEST(DriverCallTimeout, ReadFromTheSettingsByTheIntegerRule) {
  struct Case {
    const char* service_json;  // nullptr: no file
    long seconds;
  };
  const Case cases[] = {
      {nullptr, 120},
      {R"({"service": {}})", 120},
      {R"({"driver": {"call_timeout": 30}})", 30},
      {R"({"driver": {"call_timeout": 0}})", 120},
      {R"({"driver": {"call_timeout": -5}})", 120},
      {R"({"driver": {"call_timeout": "abc"}})", 120},
      {R"({"driver": {"call_timeout": 1}})", 1},
      {R"({"driver": {"call_timeout": 99999999999}})", 86400},
      {R"({"driver": 5})", 120},
      {"not json", 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service_json ? c.service_json : "(no file)");
    const auto folder = std::filesystem::temp_directory_path() /
                        ("zerlin-call-timeout-" + std::to_string(reinterpret_cast<std::uintptr_t>(&c)));
    std::filesystem::create_directories(folder);
    if (c.service_json) std::ofstream(folder / "service.json") << c.service_json;
    {
      ScopedProgramFolderForTesting scope(platform::from_path(folder));
      EXPECT_EQ(collector::driver_call_timeout().count(), c.seconds);
      // Read, never written: a missing file stays missing.
      EXPECT_EQ(std::filesystem::exists(folder / "service.json"), c.service_json != nullptr);
    }
    std::filesystem::remove_all(folder);
  }
}

// An existing settings file that cannot be read is not absent: the watchdog keeps the
// run's last good value, and the service log says why.
TEST_F(CollectorTest, DriverCallTimeoutOfAnUnreadableFileIsTheLastGoodOne) {
  write_file("service.json", R"({"driver": {"call_timeout": 30}})");
  (void)settings::read_service_json();  // the run's read at its start
  platform::ScopedFileFaultsForTesting faults([&](platform::FileStep step, const std::string& p) {
    return step == platform::FileStep::open && p == path("service.json") ? platform::status_from_errno(EIO)
                                                                          : platform::Status();
  });
  EXPECT_EQ(collector::driver_call_timeout().count(), 30);
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] Не удалось прочитать файл '" + path("service.json") + "'"),
            lines.end());
  EXPECT_EQ(read_file("service.json"), R"({"driver": {"call_timeout": 30}})");
}

// ---- collections with a driver that misbehaves -------------------------------------

const json kSlot0 = {{"type_connect", 1}, {"com_port", "COM5"}, {"com_baudrate", "115200"}, {"ip", ""}, {"ip_port", ""}};
const json kSlot1 = {{"type_connect", 1}, {"com_port", "COM10"}, {"com_baudrate", "115200"}, {"ip", ""}, {"ip_port", ""}};
constexpr const char* kSerial0 = "00106900123456";
constexpr const char* kSerial1 = "00106900654321";

// How the dying test host's end reads in the fault line.
std::string killed_text() {
#ifdef _WIN32
  return "процесс драйвера завершился с кодом 9";
#else
  return "процесс драйвера завершён сигналом SIGKILL";
#endif
}

class DriverHostTest : public CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    install_installed();
    write_file(platform::join_path("date", "old.json"), "{}");
    write_connect(json{{"timeout_to_ip_port", 0}, {"atol", json::array({kSlot0, kSlot1})}});
  }
  void scenario(json faults, bool noise = false) {
    json s{{"version", "10.9.5.0"},
           {"registers", json::array({full_register(com_match("COM5"), kSerial0),
                                      full_register(com_match("COM10"), kSerial1)})}};
    if (!faults.is_null()) s["faults"] = std::move(faults);
    if (noise) s["noise"] = true;
    write_scenario(s);
  }
  void call_timeout(int seconds) {
    write_file("service.json", json{{"driver", {{"call_timeout", seconds}}}}.dump());
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& m : messages())
      if (m.rfind("[ERROR]", 0) == 0) out.push_back(m);
    return out;
  }
};

TEST_F(DriverHostTest, AFaultOfOneRegisterLeavesTheOtherCollected) {
  struct Case {
    const char* call;
    const char* action;
    const char* function;  // as the ERROR line names it
    std::vector<std::string> cause;  // what the line says of it (one of)
    bool answered;  // slot 0 had answered before the fault: no host record, old records gone
  };
#ifdef _WIN32
  // The stand-in is built with MinGW, whose runtime in the library itself turns an
  // access violation of its code into exit code 3 before the host's own handler sees
  // it; a driver built otherwise leaves the exception code.
  const std::vector<std::string> crash = {"аварийное завершение, исключение 0xC0000005",
                                          "процесс драйвера завершился с кодом 3"};
  const std::vector<std::string> abort = {"процесс драйвера завершился с кодом 3"};
#else
  const std::vector<std::string> crash = {"процесс драйвера завершён сигналом SIGSEGV"};
  const std::vector<std::string> abort = {"процесс драйвера завершён сигналом SIGABRT"};
#endif
  const std::vector<std::string> exit0 = {"процесс драйвера завершился с кодом 0"};
  const std::vector<std::string> hang = {"нет ответа за 1 s, процесс драйвера завершён"};
  const Case cases[] = {
      {"open", "crash", "libfptr_open", crash, false},
      {"open", "abort", "libfptr_open", abort, false},
      {"open", "exit", "libfptr_open", exit0, false},
      {"open", "hang", "libfptr_open", hang, false},
      {"query_data", "crash", "libfptr_query_data", crash, true},
      {"fn_query_data", "hang", "libfptr_fn_query_data", hang, true},
      {"get_param_str", "exit", "libfptr_get_param_str", exit0, true},
      {"read_next_record", "abort", "libfptr_read_next_record", abort, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.action);
    next_case();
    call_timeout(1);
    scenario(json::array({{{"call", c.call}, {"action", c.action}, {"port", "COM5"}}}));

    collector::get_atol_data();

    const auto errs = errors();
    ASSERT_EQ(errs.size(), 1u) << testing::PrintToString(messages());
    std::vector<std::string> expected;
    for (const auto& cause : c.cause)
      expected.push_back("[ERROR] Сбой драйвера ККТ (COM5), вызов " + std::string(c.function) + ": " + cause);
    EXPECT_THAT(expected, Contains(errs[0]));
    // The other register was read on a fresh host, and its record written.
    EXPECT_THAT(messages(), Contains("[INFO] Соединение с ККТ установлено (COM10)"));
    auto files = records();
    EXPECT_THAT(files, Contains(std::string(kSerial1) + ".json"));
    EXPECT_EQ(std::count(files.begin(), files.end(), std::string(kSerial0) + ".json"), 0);
    // A register that never answered is one that does not answer: the host record
    // follows and the old records stay.
    EXPECT_EQ(std::count(files.begin(), files.end(), "old.json"), c.answered ? 0 : 1);
    EXPECT_EQ(std::count(files.begin(), files.end(), "TV123456789_AD987654321.json"), c.answered ? 0 : 1);
    EXPECT_THAT(live_children(), IsEmpty());
  }
}

TEST_F(DriverHostTest, DriverThatPrintsChangesNothing) {
  scenario(nullptr, false);
  collector::get_atol_data();
  const json quiet0 = record(std::string(kSerial0) + ".json");
  const json quiet1 = record(std::string(kSerial1) + ".json");
  const auto quiet_messages = messages();

  next_case();
  scenario(nullptr, true);
  collector::get_atol_data();

  EXPECT_EQ(record(std::string(kSerial0) + ".json"), quiet0);
  EXPECT_EQ(record(std::string(kSerial1) + ".json"), quiet1);
  EXPECT_EQ(messages(), quiet_messages);
  EXPECT_THAT(errors(), IsEmpty());
}

TEST_F(DriverHostTest, FaultsWhileLoadingAreTheLoadingsFailure) {
  struct Case {
    const char* call;
    std::string error;  // the one ERROR line
  };
  const Case cases[] = {
      {"load", "[ERROR] Не удалось инициализировать драйвер"},
      {"create", "[ERROR] Не удалось инициализировать драйвер"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    next_case();
    scenario(json::array({{{"call", c.call}, {"action", "crash"}}}));

    collector::get_atol_data();

    // One line for the loading, whose details name the fault; then the plan without
    // a handle, as with any driver that cannot be loaded.
    EXPECT_THAT(errors(), ElementsAre(c.error, "[ERROR] Не удалось подключиться к ККТ"));
    const auto lines = log_lines("zerlin");
    const bool named = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("the driver host ended") != std::string::npos;
    });
    EXPECT_TRUE(named) << testing::PrintToString(lines);
    EXPECT_THAT(live_children(), IsEmpty());
  }
}

TEST_F(DriverHostTest, FaultInDestroyIsReportedWhereItHappens) {
  call_timeout(1);
  scenario(json::array({{{"call", "destroy"}, {"action", "hang"}}}));

  collector::get_atol_data();

  // The 10.8 handle made to read the version is destroyed before the 10.9 one is
  // made, and the 10.9 one after the last register: both hang.
  EXPECT_THAT(records(), ElementsAre(std::string(kSerial0) + ".json", std::string(kSerial1) + ".json"));
  EXPECT_THAT(errors(), ElementsAre("[ERROR] Сбой драйвера ККТ (None), вызов libfptr_destroy: нет ответа за 1 s, "
                                    "процесс драйвера завершён",
                                    "[ERROR] Сбой драйвера ККТ (COM10), вызов libfptr_destroy: нет ответа за 1 s, "
                                    "процесс драйвера завершён"));
  EXPECT_THAT(live_children(), IsEmpty());
}

TEST_F(DriverHostTest, AnAnswerTooLargeForTheChannelIsAFailedCallNotAFault) {
  // Just under the driver-side bound in characters, four bytes each in UTF-8: over
  // what one frame carries.
  json big = full_register(com_match("COM5"), kSerial0);
  big["unit_version"] = {{"repeat", "😀"}, {"times", 1048575}};
  write_scenario(json{{"version", "10.9.5.0"},
                      {"registers", json::array({big, full_register(com_match("COM10"), kSerial1)})}});

  collector::get_atol_data();

  const auto errs = errors();
  EXPECT_THAT(errs, Contains("[ERROR] Не удалось сделать запрос к ФР"));
  for (const auto& e : errs) EXPECT_EQ(e.find("Сбой драйвера"), std::string::npos) << e;
  // The step failed as any step does: no record for that register, the next one read
  // on the same host.
  EXPECT_THAT(records(), ElementsAre(std::string(kSerial1) + ".json"));
  EXPECT_THAT(live_children(), IsEmpty());
}

TEST_F(DriverHostTest, AHostThatCannotStartIsNoFaultOfTheDriver) {
  scenario(nullptr);
  collector::ScopedDriverHostProgramForTesting missing(path("no such program"));
  EXPECT_THROW(
      {
        try {
          collector::Driver::create(sim_library_path(), collector::Generation::v10_8);
        } catch (const collector::DriverFault&) {
          ADD_FAILURE() << "taken for a fault of the driver";
          throw;
        }
      },
      collector::DriverError);

  collector::get_atol_data();

  EXPECT_THAT(errors(), ElementsAre("[ERROR] Не удалось инициализировать драйвер", "[ERROR] Не удалось подключиться к ККТ"));
  EXPECT_THAT(records(), ElementsAre("old.json"));
}

TEST_F(DriverHostTest, StopDuringAHangingCallEndsTheHostAtOnce) {
  call_timeout(600);
  scenario(json::array({{{"call", "open"}, {"action", "hang"}, {"port", "COM5"}}}));
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    request_stop();
  });
  const auto started = std::chrono::steady_clock::now();

  collector::get_atol_data();

  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  // Well under the 600 s watchdog: the stop ended the call.
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_THAT(errors(), IsEmpty()) << "a stop is no fault";
  EXPECT_THAT(records(), ElementsAre("old.json")) << "nothing begun after the stop";
  EXPECT_THAT(log_lines(), Contains("[INFO] Остановка службы, прервано: опрос ККТ"));
  EXPECT_THAT(live_children(), IsEmpty());
}

TEST_F(DriverHostTest, HostKilledAtEachMessageBoundary) {
  // The host that dies at its Nth message (each request read and each reply written
  // counts), for every N of a collection of one register: loading, connecting, the
  // queries, the close and the destroys. The collection always ends, with one fault
  // line at most, no record when the register's turn was cut, and no host left.
  const json one_slot{{"timeout_to_ip_port", 0},
                      {"atol", json::array({kSlot0, {{"type_connect", 0}, {"com_port", ""}}})}};
  write_connect(one_slot);
  scenario(nullptr);
  collector::get_atol_data();
  ASSERT_THAT(records(), ElementsAre(std::string(kSerial0) + ".json"));
  // Each driver call is one request and one reply; the loads are not driver calls.
  const long messages_in_a_collection = 2 * static_cast<long>(sim_calls().size()) + 8;
  ASSERT_GT(messages_in_a_collection, 40);
  std::set<std::string> seen;  // the kinds of fault line met
#ifdef _WIN32
  const long stride = 7;  // a process start costs more there
#else
  const long stride = 1;
#endif

  for (long n = 0; n <= messages_in_a_collection; n += stride) {
    SCOPED_TRACE(n);
    next_case();
    write_connect(one_slot);
    scenario(nullptr);
    EnvGuard dies("ZERLIN_TEST_HOST_DIES_AT", std::to_string(n));
    EnvGuard died("ZERLIN_TEST_HOST_DIED", path("host-died"));

    collector::get_atol_data();

    const auto errs = errors();
    const long faults = std::count_if(errs.begin(), errs.end(), [](const std::string& e) {
      return e.rfind("[ERROR] Сбой драйвера ККТ", 0) == 0;
    });
    EXPECT_LE(faults, 1) << testing::PrintToString(errs);
    const auto files = records();
    const bool record_written = std::find(files.begin(), files.end(), std::string(kSerial0) + ".json") != files.end();
    const bool turn_cut = std::any_of(errs.begin(), errs.end(), [](const std::string& e) {
      return e.rfind("[ERROR] Сбой драйвера ККТ (COM5), вызов ", 0) == 0 && e.find("libfptr_destroy") == std::string::npos;
    });
    if (turn_cut) {
      EXPECT_FALSE(record_written) << "a register whose turn was cut has no record";
    }
    if (errs.empty()) {
      EXPECT_TRUE(record_written) << "nothing failed, yet no record";
    }
    for (const auto& e : errs) {
      if (e.rfind("[ERROR] Сбой драйвера ККТ", 0) == 0) {
        EXPECT_TRUE(e.ends_with(killed_text())) << e;
        const auto call = e.find("вызов ");
        seen.insert(e.substr(call + 11, e.find(':', call) - call - 11));
      }
      if (e == "[ERROR] Не удалось инициализировать драйвер") seen.insert("loading");
    }
    EXPECT_THAT(live_children(), IsEmpty());
  }
  // The kill met every stage: loading, and calls of the register's turn.
  EXPECT_GE(seen.size(), 5u) << testing::PrintToString(seen);
  EXPECT_TRUE(seen.count("loading"));
}

}  // namespace
}  // namespace zerlin::test
