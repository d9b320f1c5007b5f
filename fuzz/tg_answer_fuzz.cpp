// The Telegram API's answer: any body the transport gives back, handled by the
// notifier's request (one attempt, plain credentials). Each input meets a fake clock
// and no chat's past sends: the pacing and any retry pause cost no real time, and
// no input's send holds up the next one's (so a finding reproduces on its own).
#include "fuzz_support.h"
#include "notify/https.h"
#include "notify/telegram.h"
#include "notify/testing.h"
#include "settings/settings_files.h"
#include "support/fake_clock.h"

using namespace zerlin;

namespace {

std::string g_body;

void prepare() {
  fuzz::write_file(fuzz::path(settings::config_name),
                   R"({"notification": {"enabled": true, "authentication": {"encryption": 0,
                       "bot_token": "123456:AAH-token", "chat_id": "-100123"}, "max_attempts": 1, "delay": 0}})");
  static const notify::Transport transport = [](const notify::HttpRequest&) {
    notify::HttpAnswer a;
    a.status = 200;
    a.body = g_body;
    return a;
  };
  static const notify::ScopedTransportForTesting installed(transport);  // for the whole process
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (prepare(), true);
  (void)ready;
  test::FakeClock clock;  // records every pause, so one per input
  const notify::ScopedFreshPacingForTesting fresh_chat;
  g_body.assign(fuzz::as_text(data, size));
  (void)notify::request_tg_message("Проверка\n");
  return 0;
}
