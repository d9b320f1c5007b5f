#include "settings/fn_watch.h"

#include "base/program.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::settings {

FnWatchSettings fn_watch_settings(const Document& config) { return service_settings(config).fn_watch; }

bool fn_watch_enabled() {
  // An unreadable service.json is said in the log, and the watch keeps the switch
  // that this run last read; without any, it stays off.
  const std::optional<Document> config = read_service_json_or_last_good();
  return config && fn_watch_settings(*config).enabled;
}

}  // namespace zerlin::settings
