#include "notify/outbox.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/program.h"
#include "base/timestamp.h"
#include "logging/logger.h"
#include "metrics/facts.h"
#include "notify/telegram.h"
#include "platform/fs.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::notify {
using logging::logger_service;
using settings::Document;

namespace {

std::string outbox_path() { return platform::join_path(current_path(), outbox_name); }

std::optional<Document> service_settings() {
  return settings::read_config_file(current_path(), settings::config_name, settings::service_data(), true);
}

std::int64_t outbox_days(const Document& config) {
  return settings::setting_int(config, {"notification", "outbox_days"}, 0);
}

// The kept notices, oldest first; an absent file is an empty outbox. A malformed
// one is kept by the store in a ".corrupt-" copy, as a settings file is, and the
// outbox starts empty: the notices in it are not lost with the next write.
Document read_notices() {
  std::error_code ec;
  if (!std::filesystem::exists(platform::to_path(outbox_path()), ec)) return Document::array();
  auto doc = settings::read_config_file(current_path(), outbox_name, Document{{"notices", Document::array()}}, true);
  const Document* notices = doc ? settings::find_member(*doc, {"notices"}) : nullptr;
  return notices && notices->is_array() ? *notices : Document::array();
}

void write_notices(const Document& notices) {
  Document doc = Document::object();
  doc["notices"] = notices;
  settings::write_json_file(doc, outbox_name);
}

std::string text_member(const Document& notice, const char* key) {
  const Document* v = notice.is_object() ? settings::find_member(notice, {key}) : nullptr;
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

void keep_in_outbox(const std::string& full_message) {
  try {
    auto config = service_settings();
    // Without attempts nothing was tried, and nothing would be tried later either.
    if (!config || outbox_days(*config) <= 0 || settings::setting_int(*config, {"notification", "max_attempts"}, 5) < 1)
      return;
    Document notices = read_notices();
    Document notice = Document::object();
    notice["time"] = current_time().value_or("None");
    notice["text"] = full_message;
    notices.push_back(std::move(notice));
    write_notices(notices);
    logger_service().info("Уведомление сохранено для повторной отправки");
  } catch (...) {
    logger_service().error("Не удалось сохранить уведомление для повторной отправки", logging::current_failure());
  }
}

void send_outbox() {
  try {
    std::error_code ec;
    if (!std::filesystem::exists(platform::to_path(outbox_path()), ec)) return;
    auto config = service_settings();
    if (!config) return;
    const std::int64_t days = outbox_days(*config);
    if (days <= 0) return;
    const Document notices = read_notices();
    if (notices.empty()) return;
    const std::optional<std::string> now = current_time();

    Document kept = Document::array();
    bool sending = true;
    for (const Document& notice : notices) {
      const std::string time = text_member(notice, "time");
      const std::string text = text_member(notice, "text");
      // A notice whose age cannot be told is as good as too old.
      if (!now || !parse_timestamp(time) || text.empty() || day_difference(time, *now) > days) {
        logger_service().warning("Уведомление от " + (time.empty() ? std::string("None") : time) +
                                 " не удалось отправить за " + std::to_string(days) +
                                 " дн., оно удалено из очереди неотправленных");
        continue;
      }
      if (sending) {
        logger_service().info("Повторная отправка уведомления от " + time);
        std::optional<Document> answer;
        try {
          answer = request_tg_message(text);
        } catch (...) {
          logger_service().error("Не удалось сформировать сообщение для отправки уведомления",
                                 logging::current_failure());
        }
        metrics::after_notice(accepted(answer));
        if (answer) continue;
        sending = false;  // still no answer: the rest wait for the next round
      }
      kept.push_back(notice);
    }
    if (kept != notices) write_notices(kept);
  } catch (...) {
    logger_service().error("Не удалось отправить сохранённые уведомления", logging::current_failure());
  }
}

std::optional<std::size_t> kept_notice_count() {
  const auto path = platform::to_path(outbox_path());
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ec ? std::nullopt : std::optional<std::size_t>(0);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const Document doc = Document::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), nullptr, false);
  const Document* notices = doc.is_object() ? settings::find_member(doc, {"notices"}) : nullptr;
  if (!notices || !notices->is_array()) return std::nullopt;
  return notices->size();
}

}  // namespace zerlin::notify
