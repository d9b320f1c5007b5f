#include "service/log_setup.h"

#include <cstdio>
#include <filesystem>

#include "base/program.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"

namespace zerlin::service {

logging::Logger& logger(const std::string& file_name, bool with_console) {
  settings::ServiceSettings s;
  try {
    // Unreadable is not absent: this run's last good read (the other channel's),
    // else the defaults; the ERROR line waits in the service log's queue until it exists.
    if (auto config = settings::read_service_json_or_last_good()) s = settings::service_settings(*config);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zerlin-service: %s\n", e.what());
  }
  const int log_days = settings::clamped_to<int>(s.log_days);
  std::string logs = platform::join_path(program_folder(), "logs");
  std::error_code ec;
  std::filesystem::create_directories(platform::to_path(logs), ec);
  if (ec) std::fprintf(stderr, "zerlin-service: cannot create '%s': %s\n", logs.c_str(), ec.message().c_str());

  const logging::Level level = logging::parse_level(s.log_level).value_or(logging::Level::info);

  logging::Logger& channel = file_name == "zerlin" ? logging::logger_zerlin() : logging::logger_service();
  channel.setup(logs, level, log_days, with_console);
  return channel;
}

void setup_log_channels(bool with_console) {
  logger("service", with_console);
  logger("zerlin", with_console);
}

}  // namespace zerlin::service
