#include "service/log_setup.h"

#include <cstdio>
#include <filesystem>

#include "base/program.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::service {
using settings::Document;

logging::Logger& logger(const std::string& file_name, bool with_console) {
  Document config;
  try {
    config = settings::read_config_file(program_folder(), settings::config_name, settings::service_data(), true)
                 .value_or(Document());
  } catch (const std::exception& e) {
    // An unreadable settings file gives the default level and retention; the
    // service log reports the read failure again when the run reads it.
    std::fprintf(stderr, "zerlin-service: %s\n", e.what());
  }
  const int log_days = settings::setting_int_as<int>(config, {"service", "log_days"}, 7);
  std::string logs = platform::join_path(program_folder(), "logs");
  std::error_code ec;
  std::filesystem::create_directories(platform::to_path(logs), ec);
  if (ec) std::fprintf(stderr, "zerlin-service: cannot create '%s': %s\n", logs.c_str(), ec.message().c_str());

  logging::Level level = logging::Level::info;
  if (const Document* l = settings::find_member(config, {"service", "log_level"}); l && l->is_string())
    level = logging::parse_level(l->get_ref<const std::string&>()).value_or(logging::Level::info);

  logging::Logger& channel = file_name == "zerlin" ? logging::logger_zerlin() : logging::logger_service();
  channel.setup(logs, level, log_days, with_console);
  return channel;
}

void setup_log_channels(bool with_console) {
  logger("service", with_console);
  logger("zerlin", with_console);
}

}  // namespace zerlin::service
