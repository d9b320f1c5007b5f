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
    s = settings::service_settings(settings::read_service_json());
  } catch (const std::exception& e) {
    // An unreadable settings file gives the default level and retention; the
    // service log reports the read failure again when the run reads it.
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
