// One notice sent as the environment says, to stand-ins that a script started
// outside this process: tests/wine/telegram_proxy_test.sh runs it under Wine, where
// curl speaks TLS through Schannel, against the Python stand-ins on the Linux side.
//   ZERLIN_TEST_NOTIFICATION  JSON object: members of service.json's notification
//                             (api_url, ca_file, proxy, proxy_ca_file, ...)
//   ZERLIN_TEST_EXPECT        "answer" (the API answered) or "none" (no attempt got one)
//   ZERLIN_TEST_SECRET        a text that no log line may hold (the proxy password)
// Skipped when ZERLIN_TEST_NOTIFICATION is not set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "notify/notifier_fixture.h"
#include "notify/telegram.h"

namespace zerlin::test {
namespace {

class StandInRequestTest : public NotifierTest {
 protected:
  void SetUp() override {
    if (!std::getenv("ZERLIN_TEST_NOTIFICATION")) GTEST_SKIP() << "run by tests/wine/telegram_proxy_test.sh";
    NotifierTest::SetUp();
    set_up_ = true;
    if (const char* s = std::getenv("ZERLIN_TEST_SECRET")) secrets_.push_back(s);
  }
  void TearDown() override {
    if (set_up_) NotifierTest::TearDown();
  }
  bool set_up_ = false;
};

TEST_F(StandInRequestTest, OneNotice) {
  auto extra = settings::Document::parse(std::getenv("ZERLIN_TEST_NOTIFICATION"));
  const char* expect = std::getenv("ZERLIN_TEST_EXPECT");
  ASSERT_TRUE(expect && (std::string(expect) == "answer" || std::string(expect) == "none"));
  write_settings(plain(extra));
  auto answer = notify::request_tg_message("x");
  EXPECT_EQ(answer.has_value(), std::string(expect) == "answer");
  for (const auto& l : log_lines()) std::cout << "log: " << l << "\n";
}

}  // namespace
}  // namespace zerlin::test
