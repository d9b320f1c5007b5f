#include "settings/fn_watch.h"

#include "base/program.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::settings {

FnWatchSettings fn_watch_settings(const Document& config) {
  FnWatchSettings s;
  s.enabled = setting_int(config, {"fn_watch", "enabled"}, FnWatchSettings::enabled_fallback) == 1;
  s.expiry_days = setting_int(config, {"fn_watch", "expiry_days"}, s.expiry_days);
  s.unsent_days = setting_int(config, {"fn_watch", "unsent_days"}, s.unsent_days);
  s.repeat_hours = setting_int(config, {"fn_watch", "repeat_hours"}, s.repeat_hours);
  return s;
}

bool fn_watch_enabled() {
  // An unreadable service.json is said in the log, and the watch keeps the switch
  // that this run last read; without any, it stays off.
  const std::optional<Document> config = read_service_json_or_last_good();
  return config && fn_watch_settings(*config).enabled;
}

}  // namespace zerlin::settings
