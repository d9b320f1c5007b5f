#pragma once
// A program folder with fake host sources, a fake clock, a service.json to
// fill, and a check after every test that no log holds a bot token.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "host/host_test_support.h"
#include "notify/https.h"
#include "notify/pacing.h"
#include "notify/notify_test_support.h"
#include "notify/testing.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "support/fake_clock.h"

namespace zerlin::test {

inline const std::string kBotToken = "123456:SECRET-token_xyz";

class NotifierTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    clock_.still = true;  // pauses are recorded, never waited
    fresh_pacing_.emplace();
    std::filesystem::create_directories(platform::to_path(src_.profiles_root));
    secrets_ = {kBotToken, "SECRET-token"};
  }
  void TearDown() override {
    transport_scope_.reset();
    fresh_pacing_.reset();  // process-wide: no test's sends hold the next test's chat
    // Every log this test wrote, in any channel or file.
    for (const auto& entry : std::filesystem::directory_iterator(platform::to_path(path("logs")))) {
      std::string text = slurp(entry.path());
      for (const auto& s : secrets_)
        EXPECT_EQ(text.find(s), std::string::npos) << "a bot token in " << entry.path() << ":\n" << text;
    }
    HostTest::TearDown();
  }

  // service.json with the defaults and `notification` members overridden.
  void write_settings(const settings::Document& notification) {
    settings::Document doc = settings::service_data();
    for (auto it = notification.begin(); it != notification.end(); ++it) {
      if (it.key() == "authentication") {
        for (auto a = it->begin(); a != it->end(); ++a) doc["notification"]["authentication"][a.key()] = *a;
      } else {
        doc["notification"][it.key()] = *it;
      }
    }
    write_file("service.json", doc.dump());
  }
  // Plain credentials with kBotToken.
  settings::Document plain(settings::Document extra = settings::Document::object()) {
    settings::Document n = {{"authentication", {{"encryption", 0}, {"bot_token", kBotToken}, {"chat_id", "-100777"}}}};
    n.update(extra);
    return n;
  }
  std::vector<std::chrono::milliseconds> seconds(std::initializer_list<long long> s) {
    std::vector<std::chrono::milliseconds> out;
    for (auto v : s) out.push_back(std::chrono::seconds(v));
    return out;
  }
  // Lines of the log from the first notifier line on, without details.
  std::vector<std::string> notifier_entries() {
    std::vector<std::string> out;
    for (const auto& l : new_entries())
      if (l.find("Данные записаны") == std::string::npos && l.find("{'service'") == std::string::npos) out.push_back(l);
    return out;
  }

  // `t` carries every Bot API request until the test ends or another is used; `t`
  // must live that long.
  void use_transport(const notify::Transport& t) { transport_scope_.emplace(t); }

  FakeClock clock_;
  std::vector<std::string> secrets_;

 private:
  std::optional<notify::ScopedFreshPacingForTesting> fresh_pacing_;
  std::optional<notify::ScopedTransportForTesting> transport_scope_;
};

}  // namespace zerlin::test
