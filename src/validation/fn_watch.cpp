#include "validation/fn_watch.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "base/program.h"
#include "base/stop.h"
#include "base/timestamp.h"
#include "logging/logger.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/fiscals.h"
#include "settings/json_text.h"
#include "settings/record_files.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "validation/fn_watch_state.h"
#include "validation/outside.h"

namespace zerlin::validation {
using logging::logger_service;
using settings::Document;
namespace fs = std::filesystem;
namespace fn_health = settings::fn_health;
namespace key = settings::record_key;

namespace {

// A register whose oldest unacknowledged document is older than this many days
// stops printing receipts.
constexpr std::int64_t kBlockDays = 30;
constexpr const char* kExpiry = "expiry";
constexpr const char* kUnsent = "unsent";

std::string text_at(const Document& doc, std::initializer_list<std::string_view> path) {
  const Document* v = settings::find_member(doc, path);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool has_text(const Document& doc, std::initializer_list<std::string_view> path) {
  const Document* v = settings::find_member(doc, path);
  return v && v->is_string();
}

const char* flag_meaning(std::string_view flag) {
  if (flag == fn_health::need_replacement) return "требуется срочная замена ФН (срок действия менее 3 дней)";
  if (flag == fn_health::resource_exhausted) return "ресурс ФН исчерпан (срок действия менее 30 дней)";
  if (flag == fn_health::memory_overflow) return "память ФН заполнена более чем на 90 %";
  if (flag == fn_health::ofd_timeout) return "превышено время ожидания ответа от ОФД";
  return "критическая ошибка ФН";
}

void expiry(const Document& record, const settings::FnWatchSettings& s, const std::string& now, FnFindings& out) {
  const std::string end = text_at(record, {key::date_time_end});
  const auto end_at = parse_timestamp(end), now_at = parse_timestamp(now);
  if (!end_at || !now_at) return;
  // Whole days, as every day rule of the service counts them.
  const std::int64_t days_left = day_difference(now, end);
  if (days_left > s.expiry_days) {
    out.cleared.push_back(kExpiry);
    return;
  }
  const std::string fn = text_at(record, {key::fn_serial}), serial = text_at(record, {key::serial_number});
  std::string text = *end_at <= *now_at
                         ? "Срок действия ФН №" + fn + " в ФР №" + serial + " закончился " + end +
                               ": продажи через этот ФР остановлены до замены ФН."
                         : "Срок действия ФН №" + fn + " в ФР №" + serial + " заканчивается " + end + ", осталось " +
                               std::to_string(days_left) + " дн. Замените ФН до этой даты, иначе продажи остановятся.";
  out.due.push_back({{kExpiry}, std::move(text)});
}

void unsent(const Document& record, const settings::FnWatchSettings& s, const std::string& now, FnFindings& out) {
  const Document* health = settings::find_member(record, {key::fn_health});
  if (!health || !has_text(*health, {fn_health::unsent_documents})) return;
  const auto count = settings::parse_whole_number(text_at(*health, {fn_health::unsent_documents}));
  if (!count) return;
  if (*count <= 0) {
    out.cleared.push_back(kUnsent);
    return;
  }
  const std::string first = text_at(*health, {fn_health::first_unsent_time});
  if (!parse_timestamp(first) || !parse_timestamp(now)) return;
  const std::int64_t age = day_difference(first, now);
  if (age < s.unsent_days) {
    out.cleared.push_back(kUnsent);
    return;
  }
  const std::int64_t left = kBlockDays - age;
  std::string text = "ФР №" + text_at(record, {key::serial_number}) + " не передал в ОФД документы (" +
                     std::to_string(*count) + " шт.): первый из них, №" +
                     text_at(*health, {fn_health::first_unsent_number}) + " от " + first + ", ждёт отправки " +
                     std::to_string(age) + " дн. " +
                     (left > 0 ? "До блокировки печати чеков осталось " + std::to_string(left) + " дн."
                               : std::string("Печать чеков заблокирована до передачи документов в ОФД.")) +
                     " Проверьте связь ФР с ОФД.";
  out.due.push_back({{kUnsent}, std::move(text)});
}

void flags(const Document& record, FnFindings& out) {
  const Document* health = settings::find_member(record, {key::fn_health});
  if (!health) return;
  FnWarning w;
  std::string named;
  for (const char* flag : fn_health::flags) {
    if (!has_text(*health, {flag})) continue;
    if (text_at(*health, {flag}) != "True") {
      out.cleared.push_back(flag);
      continue;
    }
    w.keys.push_back(flag);
    named += (named.empty() ? "" : "; ") + std::string(flag_meaning(flag));
  }
  if (w.keys.empty()) return;
  w.text = "ФН №" + text_at(record, {key::fn_serial}) + " в ФР №" + text_at(record, {key::serial_number}) +
           " сообщает: " + named + ".";
  out.due.push_back(std::move(w));
}

// Gives what is due for one register and notes it in `sent`; true when `sent` changed.
bool give(Document& sent, const std::string& serial, const FnFindings& f, const settings::FnWatchSettings& s,
          const std::string& now, std::int64_t notification_enabled) {
  bool changed = false;
  for (const std::string& key : f.cleared) {
    auto reg = sent.find(serial);
    if (reg != sent.end() && reg->is_object() && reg->erase(key)) changed = true;
  }
  for (const FnWarning& w : f.due) {
    // Not given, so not noted: it is due again at the next start.
    if (stop_skips("уведомления о состоянии ФН")) break;
    if (fn_warning_held_until(sent, serial, w, s.repeat_hours, now)) continue;
    logger_service().info(w.text);
    if (notification_enabled == 1) {
      logger_service().info("Уведомление о состоянии ФН будет отправлено в ТГ");
      // Given only when delivered or kept for the outbox's next round: else it is
      // due again at the next check rather than silent for repeat_hours.
      if (!outside().send_tg_message(w.text)) continue;
    }
    if (!sent[serial].is_object()) sent[serial] = Document::object();
    for (const std::string& key : w.keys) sent[serial][key] = now;
    changed = true;
  }
  auto reg = sent.find(serial);
  if (reg != sent.end() && reg->is_object() && reg->empty()) {
    sent.erase(reg);
    changed = true;
  }
  return changed;
}

// The device record of `serial`, when it has one and it holds an object. A record
// that is there and cannot be read throws the store's error: it is not taken for a
// missing one.
std::optional<Document> read_record(const std::string& serial) {
  const auto file_name = settings::record_file_name(serial);
  if (!file_name) return std::nullopt;
  settings::DeviceRecordRead read =
      settings::read_device_record(platform::join_path(settings::record_folder(), *file_name));
  if (read.fault == settings::DeviceRecordRead::Fault::unreadable ||
      read.fault == settings::DeviceRecordRead::Fault::not_utf8)
    read.throw_store_error();
  if (read.fault == settings::DeviceRecordRead::Fault::malformed) settings::warn_file_malformed(read.path);
  if (!read.ok()) return std::nullopt;
  return std::move(read.record);
}

// The serial numbers of the fiscals register.
std::set<std::string> fiscals_serials(const Document& config) {
  std::set<std::string> out;
  const Document* fiscals = settings::find_member(config, settings::member::fiscals);
  if (!fiscals || !fiscals->is_array()) return out;
  for (const Document& entry : *fiscals)
    if (entry.is_object()) out.insert(text_at(entry, {settings::fiscals_key::serial_number}));
  return out;
}

// Gives the warnings of each register's device record (those `counts` accepts) and
// writes the state file after each register that changed it, so that a crash part
// way gives no delivered warning twice. The state keeps the registers of the
// fiscals register and those watched now; the rest leave it.
void watch_records(const std::vector<std::string>& serials, const Document& config, const settings::FnWatchSettings& s,
                   const std::string& now, std::int64_t notification_enabled, bool with_health,
                   const std::function<bool(const Document& record)>& counts) {
  std::set<std::string> registers = fiscals_serials(config);
  registers.insert(serials.begin(), serials.end());
  bool pruned = false;  // registers were left out as it was read: the file is written without them
  Document sent = read_fn_warnings_sent(registers, true, &pruned);
  for (const std::string& serial : serials) {
    if (stop_skips("проверка состояния ФН")) break;
    try {
      auto record = read_record(serial);
      if (!record || !counts(*record)) continue;
      if (give(sent, serial, fn_warnings(*record, s, now, with_health), s, now, notification_enabled) || pruned) {
        write_fn_warnings_sent(sent);
        pruned = false;
      }
    } catch (...) {
      logger_service().error("Не удалось проверить состояние ФН для ФР №" + serial, logging::current_failure());
    }
  }
  if (pruned) write_fn_warnings_sent(sent);
}

}  // namespace

bool fn_warning_key(std::string_view key) {
  if (key == kExpiry || key == kUnsent) return true;
  return std::find(std::begin(fn_health::flags), std::end(fn_health::flags), key) != std::end(fn_health::flags);
}

FnFindings fn_warnings(const Document& record, const settings::FnWatchSettings& s, const std::string& now,
                       bool with_health) {
  FnFindings out;
  expiry(record, s, now, out);
  if (with_health) {
    unsent(record, s, now, out);
    flags(record, out);
  }
  return out;
}

void fn_watch_after_collection(const std::optional<std::string>& since) {
  try {
    const Document config = settings::read_service_json();
    const settings::ServiceSettings view = settings::service_settings(config);
    const settings::FnWatchSettings& s = view.fn_watch;
    if (!s.enabled) return;
    const std::optional<std::string> now = current_time();
    const auto since_at = since ? parse_timestamp(*since) : std::nullopt;
    if (!now || !since_at) return;

    // The device records this collection wrote: those with `fn_health` taken since it began.
    std::vector<std::string> serials;
    std::error_code ec;
    for (fs::directory_iterator it(platform::to_path(settings::record_folder()), ec), end;
         !ec && it != end; it.increment(ec)) {
      // The record of an empty serial number (".json") is not watched.
      auto serial = settings::serial_of_record_file(platform::from_path(it->path().filename()));
      if (serial && !serial->empty()) serials.push_back(std::move(*serial));
    }
    std::sort(serials.begin(), serials.end());
    watch_records(serials, config, s, *now, view.notification_enabled, true, [&](const Document& record) {
      const auto taken = parse_timestamp(text_at(record, {key::current_time}));
      return record.contains(key::fn_health) && taken && *taken >= *since_at;
    });
  } catch (...) {
    logger_service().error("Не удалось проверить состояние ФН", logging::current_failure());
  }
}

void fn_watch_cycle(const Document& config, std::int64_t notification_enabled) {
  try {
    const settings::FnWatchSettings s = settings::fn_watch_settings(config);
    if (!s.enabled) return;
    const Document* fiscals = settings::find_member(config, settings::member::fiscals);
    const std::optional<std::string> now = current_time();
    if (!fiscals || !fiscals->is_array() || !now) return;

    std::vector<std::string> serials;
    for (const Document& entry : *fiscals) {
      const std::string serial = entry.is_object() ? text_at(entry, {settings::fiscals_key::serial_number}) : std::string();
      // A blank entry is on its way out of the register; a serial number that cannot
      // name a record file has none.
      if (!serial.empty() && settings::record_file_name(serial) &&
          std::find(serials.begin(), serials.end(), serial) == serials.end())
        serials.push_back(serial);
    }
    watch_records(serials, config, s, *now, notification_enabled, false, [](const Document&) { return true; });
  } catch (...) {
    logger_service().error("Не удалось проверить состояние ФН", logging::current_failure());
  }
}

}  // namespace zerlin::validation
