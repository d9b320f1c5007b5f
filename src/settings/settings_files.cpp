#include "settings/settings_files.h"

#include <cmath>
#include <stdexcept>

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
    doc["fiscals"] = Document::array();
    return doc;
  }();
  return d;
}

const Document& connect_data() {
  static const Document d = [] {
    auto slot = [](const char* com, const char* ip) {
      Document s = Document::object();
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

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::int64_t> parse_whole_number(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

std::int64_t to_int(const Document* value, std::int64_t fallback) {
  if (!value) return fallback;
  const Document& v = *value;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? fallback : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return fallback;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) return parse_whole_number(v.get_ref<const std::string&>()).value_or(fallback);
  return fallback;
}

const Document* find_member(const Document& doc, std::initializer_list<std::string_view> path) {
  const Document* cur = &doc;
  for (auto key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::int64_t setting_int(const Document& doc, std::initializer_list<std::string_view> path,
                         std::int64_t fallback) {
  return to_int(find_member(doc, path), fallback);
}

}  // namespace zerlin::settings
