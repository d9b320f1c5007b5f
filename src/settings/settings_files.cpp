/*
 * Builds the default contents of service.json and connect.json in memory, without touching the
 * disk. Each document is assembled once, on the first call, and later calls return a reference to
 * the same constant object. A caller that wants to change the values needs its own copy, such as
 * the one read_config_file returns.
 */
#include "settings/settings_files.h"

#include "settings/json_text.h"
#include "settings/service_settings.h"

namespace zerlin::settings {

const Document& service_data() {
  static const Document d = [] {
    Document doc = Document::object();
    // The values that have a fallback are the fallbacks; the others are a new file's own.
    doc["service"] = {{"updater_mode", fallback::updater_mode},
                      {"updater_name", "updater.exe"},
                      {"reboot_file", fallback::reboot_file},
                      {"log_level", "info"},
                      {"log_days", fallback::log_days}};
    // The log search in checks.cpp throws when a text it requires from this section is unusable,
    // so a new file must carry them.
    doc["validation_fn"] = {{"enabled", true},
                            {"interval", fallback::interval},
                            {"trigger_days", fallback::trigger_days},
                            {"target_time", fallback::target_time},
                            {"delete_days", fallback::delete_days},
                            {"logs_mask_name", "AtolFiscalRegister"},
                            {"logs_dir", "iiko"},
                            {"serialNumber_key", "serialNumber="},
                            {"fnNumber_key", "fnNumber="}};
    Document notification = Document::object();
    notification["enabled"] = false;
    notification["authentication"] = {{"encryption", false}, {"bot_token", ""}, {"chat_id", ""}};
    notification["max_attempts"] = fallback::max_attempts;
    notification["delay"] = fallback::delay;
    doc["notification"] = notification;
    // Starts empty, so entry_at in checks.cpp throws out_of_range even for index 0 until an entry
    // is added.
    doc["fiscals"] = Document::array();
    return doc;
  }();
  return d;
}

const Document& connect_data() {
  static const Document d = [] {
    auto slot = [](const char* com, const char* ip) {
      Document s = Document::object();
      // A JSON number, whereas the baud rate and IP port below are strings; readers must keep the
      // types apart.
      s["type_connect"] = 0;
      s["com_port"] = com;
      s["com_baudrate"] = "115200";
      s["ip"] = ip;
      s["ip_port"] = "5555";
      return s;
    };
    Document doc = Document::object();
    doc["timeout_to_ip_port"] = fallback::timeout_to_ip_port;
    doc["atol"] = Document::array({slot("COM4", "192.168.0.10"), slot("COM10", "192.168.0.11")});
    return doc;
  }();
  return d;
}

}  // namespace zerlin::settings
