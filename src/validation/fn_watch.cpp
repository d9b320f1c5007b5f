#include "validation/fn_watch.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "base/program.h"
#include "base/stop.h"
#include "base/timestamp.h"
#include "logging/logger.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/record_files.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "validation/outside.h"

namespace zerlin::validation {
using logging::logger_service;
using settings::Document;
namespace fs = std::filesystem;
namespace fn_health = settings::fn_health;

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
  const std::string end = text_at(record, {"dateTime_end"});
  const auto end_at = parse_timestamp(end), now_at = parse_timestamp(now);
  if (!end_at || !now_at) return;
  // Whole days, as every day rule of the service counts them.
  const std::int64_t days_left = day_difference(now, end);
  if (days_left > s.expiry_days) {
    out.cleared.push_back(kExpiry);
    return;
  }
  const std::string fn = text_at(record, {"fn_serial"}), serial = text_at(record, {"serialNumber"});
  std::string text = *end_at <= *now_at
                         ? "Срок действия ФН №" + fn + " в ФР №" + serial + " закончился " + end +
                               ": продажи через этот ФР остановлены до замены ФН."
                         : "Срок действия ФН №" + fn + " в ФР №" + serial + " заканчивается " + end + ", осталось " +
                               std::to_string(days_left) + " дн. Замените ФН до этой даты, иначе продажи остановятся.";
  out.due.push_back({{kExpiry}, std::move(text)});
}

void unsent(const Document& record, const settings::FnWatchSettings& s, const std::string& now, FnFindings& out) {
  const Document* health = settings::find_member(record, {"fn_health"});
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
  std::string text = "ФР №" + text_at(record, {"serialNumber"}) + " не передал в ОФД документы (" +
                     std::to_string(*count) + " шт.): первый из них, №" +
                     text_at(*health, {fn_health::first_unsent_number}) + " от " + first + ", ждёт отправки " +
                     std::to_string(age) + " дн. " +
                     (left > 0 ? "До блокировки печати чеков осталось " + std::to_string(left) + " дн."
                               : std::string("Печать чеков заблокирована до передачи документов в ОФД.")) +
                     " Проверьте связь ФР с ОФД.";
  out.due.push_back({{kUnsent}, std::move(text)});
}

void flags(const Document& record, FnFindings& out) {
  const Document* health = settings::find_member(record, {"fn_health"});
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
  w.text = "ФН №" + text_at(record, {"fn_serial"}) + " в ФР №" + text_at(record, {"serialNumber"}) +
           " сообщает: " + named + ".";
  out.due.push_back(std::move(w));
}

std::optional<std::string> last_given(const Document& sent, const std::string& serial, const std::string& key) {
  auto reg = sent.find(serial);
  if (reg == sent.end() || !reg->is_object()) return std::nullopt;
  auto it = reg->find(key);
  if (it == reg->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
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

// A key of a register's entry in the FN-warning state: a warning this service gives.
bool warning_key(std::string_view key) {
  if (key == kExpiry || key == kUnsent) return true;
  return std::find(std::begin(fn_health::flags), std::end(fn_health::flags), key) != std::end(fn_health::flags);
}

// The device record of `serial`, when it has one and it holds an object.
std::optional<Document> read_record(const std::string& serial) {
  const auto file_name = settings::record_file_name(serial);
  if (!file_name) return std::nullopt;
  const std::string folder = settings::record_folder();
  std::error_code ec;
  const std::string path = platform::join_path(folder, *file_name);
  if (!fs::is_regular_file(platform::to_path(path), ec)) {
    // A record that cannot be looked at is not taken for a missing one.
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw settings::StoreError(platform::status_from_error_code(ec, "cannot open '" + path + "'").message());
    return std::nullopt;
  }
  auto record = settings::read_config_file(folder, *file_name, Document());
  if (!record || !record->is_object()) return std::nullopt;
  return record;
}

// The serial numbers of the fiscals register.
std::set<std::string> fiscals_serials(const Document& config) {
  std::set<std::string> out;
  const Document* fiscals = settings::find_member(config, {"fiscals"});
  if (!fiscals || !fiscals->is_array()) return out;
  for (const Document& entry : *fiscals)
    if (entry.is_object()) out.insert(text_at(entry, {"serialNumber"}));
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
        settings::write_json_file(sent, fn_warnings_sent_name);
        pruned = false;
      }
    } catch (...) {
      logger_service().error("Не удалось проверить состояние ФН для ФР №" + serial, logging::current_failure());
    }
  }
  if (pruned) settings::write_json_file(sent, fn_warnings_sent_name);
}

}  // namespace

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

namespace {


// The state of `registers` in `bytes`; nothing when the text is not a state file
// (a byte-order mark, malformed JSON, or another shape).
std::optional<Document> parse_warnings_sent(const std::string& bytes, const std::set<std::string>& registers,
                                            bool* left_out) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return std::nullopt;
  // Registers not asked for are dropped at their key, before their value is built:
  // the object's member look-up is linear, so building them all would be quadratic.
  Document doc = Document::parse(
      bytes,
      [&](int depth, nlohmann::detail::parse_event_t event, Document& parsed) {
        if (event != nlohmann::detail::parse_event_t::key || !parsed.is_string()) return true;
        const std::string& key = parsed.get_ref<const std::string&>();
        // Within a register only the warnings this service gives: a register of
        // many other keys would be as quadratic as many registers.
        if (depth == 2) return warning_key(key);
        if (depth != 1 || registers.count(key) > 0) return true;
        if (left_out) *left_out = true;
        return false;
      },
      false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  for (const auto& entry : doc) {
    if (!entry.is_object()) return std::nullopt;
    for (const auto& value : entry)
      if (!value.is_string()) return std::nullopt;
  }
  return doc;
}

}  // namespace

Document read_fn_warnings_sent(const std::set<std::string>& registers, bool repair, bool* left_out) {
  const std::string path = platform::join_path(program_folder(), fn_warnings_sent_name);
  std::error_code ec;
  if (!fs::exists(platform::to_path(path), ec)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return Document::object();
    throw settings::StoreError(platform::status_from_error_code(ec, "cannot open '" + path + "'").message());
  }
  // A file that is there and cannot be read is not an empty state: written over, it
  // would give every warning again. The caller goes without this round.
  auto bytes = platform::read_file(path);
  if (!bytes.ok()) {
    if (bytes.code() == platform::Errc::not_found) return Document::object();
    throw settings::StoreError(bytes.message());
  }
  // Unusable: warnings are given as if none had been, rather than never again.
  if (auto doc = parse_warnings_sent(*bytes, registers, left_out)) return std::move(*doc);
  bytes = std::string();
  if (repair) {
    settings::keep_malformed_copy(program_folder(), fn_warnings_sent_name);
    settings::write_json_file(Document::object(), fn_warnings_sent_name);
  }
  return Document::object();
}

std::optional<std::string> fn_warning_held_until(const Document& sent, const std::string& serial, const FnWarning& w,
                                                 std::int64_t repeat_hours, const std::string& now) {
  const auto now_at = parse_timestamp(now);
  if (!now_at || repeat_hours <= 0) return std::nullopt;
  std::optional<std::int64_t> until;
  for (const std::string& key : w.keys) {
    const auto last = last_given(sent, serial, key);
    const auto last_at = last ? parse_timestamp(*last) : std::nullopt;
    // Never given, or given "later than now" (the clock was set back): due now.
    if (!last_at || *last_at > *now_at) return std::nullopt;
    // Any time the file holds, however far back, and any `repeat_hours`: the sum is
    // capped, never overflowed.
    const std::int64_t step = repeat_hours > INT64_MAX / 3600 ? INT64_MAX : repeat_hours * 3600;
    const std::int64_t next = *last_at > INT64_MAX - step ? INT64_MAX : *last_at + step;
    if (next <= *now_at) return std::nullopt;
    until = until ? std::min(*until, next) : next;
  }
  if (!until) return std::nullopt;
  return format_timestamp(*until);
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
      const std::string name = platform::from_path(it->path().filename());
      if (name.size() > 5 && name.ends_with(".json")) serials.push_back(name.substr(0, name.size() - 5));
    }
    std::sort(serials.begin(), serials.end());
    watch_records(serials, config, s, *now, view.notification_enabled, true, [&](const Document& record) {
      const auto taken = parse_timestamp(text_at(record, {"current_time"}));
      return record.contains("fn_health") && taken && *taken >= *since_at;
    });
  } catch (...) {
    logger_service().error("Не удалось проверить состояние ФН", logging::current_failure());
  }
}

void fn_watch_cycle(const Document& config, std::int64_t notification_enabled) {
  try {
    const settings::FnWatchSettings s = settings::fn_watch_settings(config);
    if (!s.enabled) return;
    const Document* fiscals = settings::find_member(config, {"fiscals"});
    const std::optional<std::string> now = current_time();
    if (!fiscals || !fiscals->is_array() || !now) return;

    std::vector<std::string> serials;
    for (const Document& entry : *fiscals) {
      const std::string serial = entry.is_object() ? text_at(entry, {"serialNumber"}) : std::string();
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
