#include "base/launcher.h"

#include "base/program.h"
#include "base/stop.h"
#include "logging/logger.h"
#include "platform/launch.h"
#include "platform/path.h"

namespace zerlin {

void subprocess_run(const std::string& folder_name, const std::string& file_name) {
  std::string dir = folder_name.empty() ? program_folder() : platform::join_path(program_folder(), folder_name);
  std::string exe_path = platform::join_path(dir, file_name);
  // The one place that launches: nothing is started once the service is stopping.
  if (stop_skips("запуск '" + exe_path + "'")) return;
  platform::Status started = platform::launch_detached({exe_path, dir});
  if (started.ok())
    logging::logger_service().info("Будет запущен '" + exe_path + "'");
  else
    logging::logger_service().error("Не удалось запустить '" + exe_path + "'", logging::failure_of(started));
}

}  // namespace zerlin
