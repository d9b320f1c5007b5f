// What a start adds for the FN watch and the outbox: the kept notices go out before
// the run mode's work, and a collecting start gives the warnings of what it read.
#include <gtest/gtest.h>

#include <optional>

#include "collector/collector_fixture.h"
#include "notify/https.h"
#include "notify/outbox.h"
#include "notify/testing.h"
#include "platform/testing.h"
#include "service/collection.h"
#include "service/service.h"
#include "service/testing.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "validation/fn_watch.h"
#include "validation/testing.h"

namespace zerlin::service {
namespace {
using json = nlohmann::ordered_json;
using settings::Document;

struct ExitCalled {
  int code;
};
[[noreturn]] void throwing_exit(int code) { throw ExitCalled{code}; }

// Collects the watch's notices in notices_ instead of sending them, and turns a process exit into
// ExitCalled. The notice hook captures this, so TearDown ends it before the base class cleans up.
class FnWatchStart : public test::CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    exit_hook_.emplace(&throwing_exit);
    outside_.emplace(validation::Outside{.send_tg_message = [this](const std::string& m) {
      notices_.push_back(m);
      return true;
    }});
  }
  void TearDown() override {
    outside_.reset();
    exit_hook_.reset();
    CollectorTest::TearDown();
  }
  void write_settings(const json& changes) {
    Document doc = settings::service_data();
    // The second argument merges nested objects instead of replacing them: {"service":
    // {"updater_mode": 0}} changes that one member and keeps the other service defaults.
    doc.update(changes, true);
    write_file(settings::config_name, settings::to_json_text(doc));
  }
  std::vector<std::string> notices_;
  std::optional<platform::ScopedExitHookForTesting> exit_hook_;
  std::optional<validation::ScopedOutsideForTesting> outside_;
};

TEST_F(FnWatchStart, KeptNoticesGoOutBeforeTheRunModesWork) {
  // Run mode 0: collect, then stop.
  write_settings({{"service", {{"updater_mode", 0}}},
                  {"notification", {{"outbox_days", 2}, {"enabled", 1}, {"authentication", {{"bot_token", "1:t"}}}}}});
  write_file(notify::outbox_name, settings::to_json_text(json{
                                      {"notices", {{{"time", "2024-05-05 07:08:09"}, {"text", "kept"}}}}}));
  std::vector<std::string> events;
  notify::Transport transport = [&](const notify::HttpRequest& r) {
    // Takes everything after "&text=", which is 6 characters long; "kept" has nothing to
    // percent-encode, so it arrives as written.
    events.push_back(r.url.substr(r.url.find("&text=") + 6));
    return notify::HttpAnswer{200, R"({"ok":true})", ""};
  };
  notify::ScopedTransportForTesting transport_scope(transport);
  Service service;
  service.construct();
  // Pushes into the same list as the transport, so the list shows which of the two came first.
  ScopedCollectForTesting collect([&] { events.push_back("collect"); });
  service.SvcDoRun();

  EXPECT_EQ(events, (std::vector<std::string>{"kept", "collect"}));
  // An accepted notice has to leave the outbox, or a later start would send it again.
  EXPECT_TRUE(Document::parse(read_file(notify::outbox_name))["notices"].empty());
}

TEST_F(FnWatchStart, ACollectingStartWarnsOfWhatItRead) {
  json reg = test::full_register(test::com_match("COM5"));
  // The one condition of this register that the enabled watch is expected to report, hence a
  // single notice below.
  reg["fn_critical_error"] = true;
  install_installed();
  write_scenario(json{{"version", "10.9.5.0"}, {"registers", json::array({reg})}});
  // The first slot names the same COM5 as the scenario's register, so the collection can find it
  // there.
  write_connect(json{{"timeout_to_ip_port", 15},
                     {"atol", json::array({json{{"type_connect", 1}, {"com_port", "COM5"}, {"com_baudrate", "115200"}},
                                           json{{"type_connect", 0}}})}});
  struct Case {
    const char* name;
    json fn_watch;
    std::vector<std::string> notices;
  };
  // The order of the rows matters: next_case() is not called here, so a sent-warnings file left by
  // "watch on" would fail the "watch off" row if that came second.
  const Case cases[] = {
      {"watch off", {{"enabled", 0}}, {}},
      {"watch on", {{"enabled", 1}}, {"ФН №7281440500123456 в ФР №00106900123456 сообщает: критическая ошибка ФН."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices_.clear();
    write_settings({{"notification", {{"enabled", 1}}}, {"fn_watch", c.fn_watch}});
    collect_and_watch();
    EXPECT_EQ(notices_, c.notices);
    EXPECT_EQ(exists(validation::fn_warnings_sent_name), !c.notices.empty());
  }
}

}  // namespace
}  // namespace zerlin::service
