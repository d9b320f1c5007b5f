// `configure` (and the end of `install`): the failure actions of the installed
// service and the program folder lock-down, through fakes of the system calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/path.h"
#include "service/configure.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "support/program_folder.h"

namespace zerlin::service {
namespace {
using namespace std::chrono_literals;
using platform::Errc;
using platform::Status;

// Fixes the values that the check of the package below relies on. The comparison converts units,
// so 60s equals a stored 60000 ms.
TEST(Recovery, RestartAfterAMinuteThreeTimesResetAfterADay) {
  const auto a = recovery_actions();
  EXPECT_EQ(a.reset_period, 86400s);
  EXPECT_EQ(a.restart_delays, (std::vector<std::chrono::milliseconds>{60s, 60s, 60s}));
}

// The package writes the failure actions into the service's key itself (Wine's
// service manager keeps none): its bytes must say what `configure` sets.
TEST(Recovery, ThePackageWritesTheSameFailureActions) {
  std::ifstream in(std::string(ZERLIN_TEST_FIXTURES) + "/../../packaging/zerlin-service.wxs", std::ios::binary);
  ASSERT_TRUE(in) << "packaging/zerlin-service.wxs not found";
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  // Must be a named string that lives as long as m, because the match refers to positions in it
  // and does not copy the text.
  const std::string wxs = text.str();
  ASSERT_TRUE(std::regex_search(wxs, m, std::regex(R"re(Name="FailureActions" Type="binary"\s+Value="#x([0-9A-Fa-f]+)")re")));
  std::vector<std::uint32_t> dwords;
  const std::string hex = m[1];
  // Eight hex digits make one 32-bit value. A remainder would mean that the data is cut off.
  ASSERT_EQ(hex.size() % 8, 0u);
  for (size_t i = 0; i < hex.size(); i += 8) {
    std::uint32_t v = 0;
    // Takes the last byte pair first and shifts it up. "80510100" is read as 00, 01, 51, 80 and
    // gives 0x00015180, which is 86400.
    for (int b = 3; b >= 0; --b) v = v << 8 | std::stoul(hex.substr(i + 2 * b, 2), nullptr, 16);  // little-endian
    dwords.push_back(v);
  }
  // SERVICE_FAILURE_ACTIONS as the service manager keeps it: the reset period, two
  // places for the reboot message and the command, the count, a place for the
  // actions, then each action's type (1: restart) and delay in milliseconds.
  ASSERT_GE(dwords.size(), 5u);
  const auto a = recovery_actions();
  EXPECT_EQ(dwords[0], a.reset_period.count());
  ASSERT_EQ(dwords[3], a.restart_delays.size());
  // With three actions this is 5 + 2 * 3 = 11 values, or 88 hex digits. The exact size also rules
  // out leftover data after the last action.
  ASSERT_EQ(dwords.size(), 5 + 2 * a.restart_delays.size());
  // Each action takes two values after the five of the header. The third, i = 2, has its type at 9
  // and its delay at 10.
  for (size_t i = 0; i < a.restart_delays.size(); ++i) {
    EXPECT_EQ(dwords[5 + 2 * i], 1u) << "action " << i;
    EXPECT_EQ(dwords[6 + 2 * i], a.restart_delays[i].count()) << "action " << i;
  }
  // And a stop with an error code counts, as configure asks.
  EXPECT_TRUE(std::regex_search(wxs, std::regex(R"re(Name="FailureActionsOnNonCrashFailures" Type="integer" Value="1")re")));
}

// A service manager in memory: what was set, and what each call answers.
struct FakeManager {
  // A default Status is a success, so a test fills in only the answers that should fail. The tests
  // initialise this struct by position, so the order of the fields must stay as it is.
  Status actions_answer, flag_answer, secure_answer;
  std::vector<std::string> calls;
  platform::FailureActions actions;
  bool on_error_stop = false;

  // The returned functions hold a pointer to this object, so it has to outlive them and stay where
  // it is.
  ConfigureCalls calls_of() {
    return {[this](const std::string& name, const platform::FailureActions& a) {
              // Noted before the answer is given, so a refused call is still in the list. The
              // value itself is stored only on success.
              calls.push_back("failure actions of " + name);
              if (actions_answer.ok()) actions = a;
              return actions_answer;
            },
            [this](const std::string& name, bool on) {
              calls.push_back("flag of " + name + (on ? ": on" : ": off"));
              if (flag_answer.ok()) on_error_stop = on;
              return flag_answer;
            },
            [this] {
              calls.push_back("secure");
              return secure_answer;
            }};
  }
};

// Runs configure_service against prepared answers and compares the calls, both output streams and
// the exit code. Success and notes go to out, failures to err, and a failed step does not keep the
// folder from being secured.
TEST(Configure, StepsOutputAndExitCode) {
  const std::string kActions = "failure actions (restart after 60 s, 60 s, 60 s; count reset after 86400 s)";
  const std::string kFlag = "restart after a stop with an error code";
  const std::string kSecure = "securing the program folder";
  struct Case {
    const char* name;
    Status actions, flag, secure;
    std::vector<std::string> calls;
    std::string out, err;
    int rc;
  };
  // The full sequence, with securing the folder last. The case of a missing service lacks the
  // middle call.
  const std::vector<std::string> all = {"failure actions of KV_Zerlin", "flag of KV_Zerlin: on", "secure"};
  const Case cases[] = {
      {"every step done", {}, {}, {}, all, kActions + ": done\n" + kFlag + ": done\n" + kSecure + ": done\n", "", 0},
      {"a service manager without the flag (Wine): a note, still a success",
       {},
       Status(Errc::unsupported, "no such level"),
       {},
       all,
       kActions + ": done\n" + kFlag + ": not supported by this service manager (no such level)\n" + kSecure +
           ": done\n",
       "",
       0},
      {"not installed: the flag is not tried, the folder still is",
       Status(Errc::not_found, "The specified service does not exist as an installed service. (code 1060)"),
       {},
       {},
       {"failure actions of KV_Zerlin", "secure"},
       kSecure + ": done\n",
       kActions + " failed: The specified service does not exist as an installed service. (code 1060)\n",
       1},
      {"no rights for the flag",
       {},
       Status(Errc::access_denied, "Access is denied. (code 5)"),
       {},
       all,
       kActions + ": done\n" + kSecure + ": done\n",
       kFlag + " failed: Access is denied. (code 5)\n",
       1},
      {"the folder cannot be locked down",
       {},
       {},
       Status(Errc::access_denied, "cannot set the rights of 'C:\\Касса'"),
       all,
       kActions + ": done\n" + kFlag + ": done\n",
       kSecure + " failed: cannot set the rights of 'C:\\Касса'\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each case, so calls of an earlier one cannot leak into the comparison.
    FakeManager scm{c.actions, c.flag, c.secure, {}, {}};
    std::ostringstream out, err;
    EXPECT_EQ(configure_service("KV_Zerlin", out, err, scm.calls_of()), c.rc);
    EXPECT_EQ(scm.calls, c.calls);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

// The package's METRICS_DIR: `configure --metrics-dir DIR` writes the member into
// service.json, which keeps every other byte as the service writes it.
class ConfigureMetrics : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("info");
  }
  // Every call succeeds here, so an exit code of 1 in these tests can come only from writing
  // service.json. Calls pile up over several runs, but these tests do not look at them.
  FakeManager scm{{}, {}, {}, {}, {}};
};

TEST_F(ConfigureMetrics, WritesTheFolderIntoServiceJson) {
  using settings::Document;
  struct Case {
    const char* name;
    std::optional<std::string> before;  // service.json's bytes; nullopt: no file
    Document expected;                  // the document afterwards
  };
  const std::string dir = "C:\\Program Files\\windows_exporter\\textfile_inputs";
  // With no file to start from, the result must hold the service's complete defaults and not just
  // the metrics member.
  Document defaults_with = settings::service_data();
  defaults_with["metrics"] = {{"textfile_dir", dir}};
  // A file of the operator's: members in its own order, the FN watch, an unknown member.
  const std::string own = R"({"fiscals": [{"serialNumber": "1", "fn_serial": "2", "v_time": "2024-05-01 10:00:00"}],
    "service": {"updater_mode": 2}, "fn_watch": {"enabled": 1}, "metrics": {"textfile_dir": "old", "keep": true}})";
  Document own_after = Document::parse(own);
  // Only this one value differs from the operator's document; "keep" beside it and the members
  // elsewhere must survive.
  own_after["metrics"]["textfile_dir"] = dir;
  const std::string broken_member = R"({"service": {"updater_mode": 1}, "metrics": "on"})";
  Document broken_after = Document::parse(broken_member);
  // A text cannot take a member, so the expected document has a new object in its place while
  // "service" stays.
  broken_after["metrics"] = {{"textfile_dir", dir}};
  const Case cases[] = {
      {"no service.json: the defaults first", std::nullopt, defaults_with},
      {"the operator's file: only the folder changes", own, own_after},
      {"a `metrics` that is no object is replaced", broken_member, broken_after},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away what the previous case wrote. For the first case there may be nothing to remove,
    // which is no error.
    std::filesystem::remove(platform::to_path(path(settings::config_name)));
    if (c.before) write_file(settings::config_name, *c.before);
    std::ostringstream out, err;
    EXPECT_EQ(configure_service("KV_Zerlin", out, err, scm.calls_of(), dir), 0) << err.str();
    EXPECT_NE(out.str().find("monitoring file folder '" + dir + "' in service.json: done\n"), std::string::npos)
        << out.str();
    // Compares bytes and not parsed documents, so a changed order of members or another layout is
    // noticed as well.
    EXPECT_EQ(read_file(settings::config_name), settings::to_json_text(c.expected));
  }
}

// msiexec runs `configure --metrics-dir "[METRICS_DIR]"`: a folder typed with a
// trailing backslash arrives with a quote in its place.
TEST(ConfigureMetricsArgument, ATrailingQuoteOnWindowsIsTheBackslashItEscaped) {
  using platform::PathStyle;
  struct Case {
    const char* given;
    PathStyle style;
    const char* expected;
  };
  // The style is passed in, so the Windows rows are checked on every platform. Only a final quote
  // in Windows style changes. On POSIX a quote is a legal character in a file name and has to
  // stay, and an empty argument must come back empty.
  const Case cases[] = {
      {R"(C:\Program Files\windows_exporter\textfile_inputs")", PathStyle::windows,
       R"(C:\Program Files\windows_exporter\textfile_inputs\)"},
      {R"(C:\Program Files\windows_exporter\textfile_inputs)", PathStyle::windows,
       R"(C:\Program Files\windows_exporter\textfile_inputs)"},
      {R"(C:\metrics\)", PathStyle::windows, R"(C:\metrics\)"},
      {"", PathStyle::windows, ""},
      {"/var/lib/prometheus/node-exporter/a\"", PathStyle::posix, "/var/lib/prometheus/node-exporter/a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(metrics_dir_argument(c.given, c.style), c.expected);
  }
}

TEST_F(ConfigureMetrics, WithoutTheFolderServiceJsonIsLeftAlone) {
  // Written more tightly than the service would lay it out, so even a rewrite with the same
  // content would show in the comparison of bytes.
  const std::string own = "{\"service\": {\"updater_mode\": 1}, \"metrics\": {\"textfile_dir\": \"m\"}}";
  write_file(settings::config_name, own);
  std::ostringstream out, err;
  EXPECT_EQ(configure_service("KV_Zerlin", out, err, scm.calls_of()), 0);
  EXPECT_EQ(read_file(settings::config_name), own) << "an upgrade without METRICS_DIR keeps the setting";
  EXPECT_EQ(out.str().find("monitoring"), std::string::npos);
}

// Valid JSON whose root is an array has no place for the member. The step must fail with exit code
// 1 and leave the file as it was, not replace it with defaults.
TEST_F(ConfigureMetrics, AFileThatIsNoObjectIsAFailedStep) {
  write_file(settings::config_name, "[1, 2]");
  std::ostringstream out, err;
  EXPECT_EQ(configure_service("KV_Zerlin", out, err, scm.calls_of(), std::string("m")), 1);
  EXPECT_NE(err.str().find("monitoring file folder 'm' in service.json failed: "), std::string::npos) << err.str();
  EXPECT_EQ(read_file(settings::config_name), "[1, 2]");
  EXPECT_NE(out.str().find("securing the program folder: done"), std::string::npos) << "the next step still runs";
}

}  // namespace
}  // namespace zerlin::service
