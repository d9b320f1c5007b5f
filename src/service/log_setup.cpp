#include "service/log_setup.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/program.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"

namespace zerlin::service {

logging::Logger& logger(const std::string& file_name, bool with_console) {
  settings::ServiceSettings s;
  std::optional<std::string> unreadable;
  try {
    s = settings::service_settings(settings::read_service_json());
  } catch (const std::exception& e) {
    // An unreadable settings file is not an absent one: the level and retention of
    // this run's last good read (the other channel's), else the defaults; the log
    // says why as soon as it exists.
    unreadable = e.what();
    if (auto last = settings::last_good_service_json()) s = settings::service_settings(*last);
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
  if (unreadable) settings::log_unreadable(platform::join_path(program_folder(), settings::config_name), *unreadable);
  return channel;
}

void setup_log_channels(bool with_console) {
  logger("service", with_console);
  logger("zerlin", with_console);
}

}  // namespace zerlin::service
