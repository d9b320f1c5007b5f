#include "validation/checks.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <vector>

#include "base/program.h"
#include "base/stop.h"
#include "base/timestamp.h"
#include "logging/logger.h"
#include "metrics/facts.h"
#include "notify/telegram.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/fiscals.h"
#include "settings/json_text.h"
#include "settings/record_files.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "validation/log_files.h"
#include "validation/log_scan.h"
#include "validation/outside.h"

namespace zerlin::validation {
using logging::FailureKind;
using logging::logger_service;
using settings::Document;
namespace fs = std::filesystem;
namespace key = settings::fiscals_key;

namespace {

constexpr const char* kKeyError = "Не удалось получить значение запрашиваемого ключа из конфига";
constexpr const char* kParseError = "Неизвестная ошибка при парсинге лога, мне жаль ;(";

const Document& entry_at(const Document& config, std::size_t i) {
  const Document* fiscals = settings::find_member(config, settings::member::fiscals);
  if (!fiscals || !fiscals->is_array() || i >= fiscals->size())
    throw std::out_of_range("service.json has no fiscals entry " + std::to_string(i));
  return (*fiscals)[i];
}

// Reads `keys` of the entry in order, stopping at the first that cannot be read,
// which is logged. Returns how many were read.
std::size_t read_entry(const Document& entry, std::initializer_list<const char*> keys, std::vector<Document>& out) {
  if (!entry.is_object()) {
    logger_service().error(kKeyError, logging::failure(FailureKind::type_error, "the fiscals entry is not an object"));
    return 0;
  }
  for (const char* key : keys) {
    auto it = entry.find(key);
    if (it == entry.end()) {
      logger_service().error(kKeyError, logging::failure_of(logging::missing_member("", key)));
      break;
    }
    out.push_back(*it);
  }
  return out.size();
}

// A text the log search cannot do without; its view's reason when it is unusable.
const std::string& required_text(const settings::Checked<std::string>& text) {
  if (!text) throw std::runtime_error(text.reason);
  return *text;
}

void send(const std::string& message) {
  outside().send_tg_message(message);
}

// Writes the confirmed time into service.json and into the device record. A record
// that cannot be read or is no object ends the check as a failed log search does
// (thrown to its handler), after service.json was written.
void confirm(Document& config, std::size_t i, const std::string& file_name, const std::string& serial,
             const std::string& now) {
  using Fault = settings::DeviceRecordRead::Fault;
  // A serial number that cannot name a record file has none (the log names digits only).
  const auto record_name = settings::record_file_name(serial);
  settings::DeviceRecordRead record;
  record.path = platform::join_path(settings::record_folder(),
                                    record_name.value_or(serial + std::string(settings::record_file_suffix)));
  record.fault = Fault::missing;
  if (record_name) {
    record = settings::read_device_record(record.path);
    // Told and passed on before service.json is written, as the store does.
    if (record.fault == Fault::missing) settings::warn_file_missing(record.path);
    if (record.fault == Fault::malformed) settings::warn_file_malformed(record.path);
    if (record.store_fault()) record.throw_store_error();
  }
  // service.json first; it keeps the new time even when the record cannot follow.
  config[settings::member::fiscals.name()][i][settings::fiscals_key::v_time] = now;
  settings::write_json_file(config, file_name);
  if (record.fault == Fault::not_object)
    throw logging::KindedError(FailureKind::type_error, "the device record '" + record.path + "' is not an object");
  if (!record.ok())
    throw logging::KindedError(FailureKind::os_error, "the device record '" + record.path + "' cannot be read");
  record.record[settings::record_key::v_time] = now;
  record.record[settings::record_key::vc] = version;
  settings::write_json_file(record.record, record.path);
}

}  // namespace

std::string text_of(const Document& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

std::optional<bool> check_validation_date(const Document& config, std::size_t i) {
  std::vector<Document> read;
  read_entry(entry_at(config, i), {key::serial_number, key::v_time}, read);
  auto now = zerlin::current_time();
  const auto trigger_days = settings::service_settings(config).trigger_days;
  // The age cannot be worked out: one line with the reason, and no result.
  const char* const kAgeError = "Не удалось вычислить разницу между текущей датой и датой последней валидации ФН.";
  auto cannot = [&](logging::FailureKind kind, std::string text,
                    std::source_location loc = std::source_location::current()) -> std::optional<bool> {
    logger_service().error(kAgeError, logging::failure(kind, std::move(text), loc));
    return std::nullopt;
  };
  try {
    if (read.empty()) return cannot(FailureKind::value_error, "the entry's 'serialNumber' is unknown");
    const std::string serial = text_of(read[0]);
    logger_service().info("Будет произведена проверка валидации для ФР №" + serial);
    if (read.size() < 2) return cannot(FailureKind::value_error, "the entry's 'v_time' is unknown");
    const Document& v_time = read[1];
    logger_service().debug("Дата последней валидации: " + text_of(v_time));
    logger_service().debug("Количество дней, после которого валидация считается не пройденной: " +
                           std::to_string(trigger_days));
    if (!v_time.is_string()) return cannot(FailureKind::type_error, "'v_time' is not a text: " + v_time.dump());
    if (!now) return cannot(FailureKind::runtime_error, "the current time cannot be read");
    const bool valid = day_difference(v_time.get_ref<const std::string&>(), *now) < trigger_days;
    logger_service().info("Результат проверки валидации для ФР №" + serial + ": '" + (valid ? "True" : "False") +
                          "'");
    return valid;
  } catch (...) {
    // A time that is no timestamp (day_difference), a value that cannot be shown.
    logger_service().error(kAgeError, logging::current_failure());
    return std::nullopt;
  }
}

void disable_check_fr(std::int64_t notification_enabled, const std::string& now,
                      const Document& validation_date, std::int64_t delete_days, const Document& serial_number,
                      Document& config, std::size_t i, const std::string& file_name) {
  if (!validation_date.is_string())
    throw std::invalid_argument("'v_time' is not a text: " + validation_date.dump());
  if (day_difference(validation_date.get_ref<const std::string&>(), now) <= delete_days) return;
  const std::string serial = text_of(serial_number);
  const std::string days = std::to_string(delete_days);
  logger_service().warning("С последней валидации ФР №" + serial + " прошло более " + days +
                           " дней, запись будет удалена");
  Document blank = Document::object();
  blank[key::serial_number] = "";
  blank[key::fn_serial] = "";
  blank[key::v_time] = "";
  config[settings::member::fiscals.name()][i] = std::move(blank);
  settings::write_json_file(config, file_name);
  if (notification_enabled == 1) {
    logger_service().info("Уведомление об удалении будет отправлено в ТГ");
    send("Не удалось проверить ФР №" + serial + " более '" + days +
         "' дней, дальнейшая проверка будет отключена до следующего успешного подключения к ФР.");
  }
}

namespace {

// The validation_fn texts the log search needs; each is required.
struct LogSearch {
  std::string mask_name, logs_dir, serial_key, fn_key;
};

LogSearch log_search(const settings::ServiceSettings& view) {
  return {required_text(view.logs_mask_name), required_text(view.logs_dir), required_text(view.serial_key),
          required_text(view.fn_key)};
}

// One register under check: its entry's values (copied: the entry itself may be
// replaced by the expiry rule) and what the check needs besides.
struct RegisterCheck {
  Document& config;
  std::size_t i;
  const std::string& file_name;
  std::int64_t notification_enabled;
  std::int64_t trigger_days, delete_days;
  std::string now;
  Document serial, fn_serial, v_time;
  std::string serial_text;
};

// A register that could not be looked for falls under the expiry rule.
void expire(RegisterCheck& c) {
  if (stop_skips("проверка ФР №" + c.serial_text)) return;
  disable_check_fr(c.notification_enabled, c.now, c.v_time, c.delete_days, c.serial, c.config, c.i, c.file_name);
}

// The FN that the newest recent log of `log_folder` names for the register; nullopt,
// with the reason logged and the expiry rule applied, when there is none.
std::optional<std::string> fn_in_newest_log(RegisterCheck& c, const std::string& log_folder, const LogSearch& search) {
  // Candidates, in the order the folder gives them.
  const std::vector<std::string> candidates = log_candidates(log_folder, search.mask_name);
  if (candidates.empty()) {
    logger_service().warning("Файл лога, содержащий в названии %" + search.mask_name +
                             "% не найден, невозможно провести валидацию");
    expire(c);
    return std::nullopt;
  }
  logger_service().debug("Найденные следущие файлы логов по пути: " + log_folder);
  for (const auto& candidate : candidates) logger_service().debug(candidate);

  const auto latest = newest_recent_log(candidates, c.now, c.trigger_days);
  if (!latest) {
    logger_service().warning("Не найдено логов, которые обновлялись бы менее '" + std::to_string(c.trigger_days) +
                             "' дней назад");
    expire(c);
    return std::nullopt;
  }
  logger_service().info("Будет произведён поиск ФР №" + c.serial_text + " по файлу: '" + *latest + "'");
  auto log_fn = find_fn_in_log(*latest, search.serial_key, search.fn_key,
                               c.serial.is_string() ? std::optional<std::string>(c.serial.get<std::string>())
                                                    : std::nullopt);
  if (!log_fn) {
    logger_service().warning("Запись об ФР №" + c.serial_text + ", не найдена в файле " + *latest);
    expire(c);
  }
  return log_fn;
}

// The pairing of the entry against the FN the log names: confirmed (the time written)
// or a mismatch (announced when notifications are on).
CheckResult compare_pairing(RegisterCheck& c, const std::string& log_fn, std::int64_t hh, std::int64_t mm) {
  const bool same = c.fn_serial.is_string() && c.fn_serial.get_ref<const std::string&>() == log_fn;
  logger_service().info(std::string("Соответствие ФР и ФН проверено: ") + (same ? "True" : "False"));
  if (same) {
    confirm(c.config, c.i, c.file_name, c.serial.get<std::string>(), c.now);
    return CheckResult::confirmed;
  }
  logger_service().info("Для ФР№" + c.serial_text + ", актуальным является ФН№" + log_fn);
  if (c.notification_enabled == 1) {
    logger_service().info("Уведомление о не соответствии будет отправлено в ТГ");
    send("ФР №" + c.serial_text + " больше не соответствует ФН №" + text_of(c.fn_serial) +
         ", актуальный для него ФН №" + log_fn + ".\nСистема будете перезагружена через " + std::to_string(hh) +
         "ч. " + std::to_string(mm) + "м.");
  }
  return CheckResult::mismatch;
}

CheckResult check_register(Document& config, std::size_t i, const std::string& file_name,
                           std::int64_t notification_enabled, std::int64_t hh, std::int64_t mm) {
  std::vector<Document> read;
  const std::size_t got = read_entry(entry_at(config, i), {key::serial_number, key::fn_serial, key::v_time}, read);
  // A required setting that is missing fails the whole loop.
  const settings::ServiceSettings view = settings::service_settings(config);
  const LogSearch search = log_search(view);
  const auto now = zerlin::current_time();

  // Without all three values nothing can be compared or expired.
  if (got < 3) return CheckResult::skip;
  RegisterCheck c{config, i, file_name, notification_enabled, view.trigger_days, view.delete_days, {},
                  read[0], read[1], read[2], text_of(read[0])};
  if (!now) {
    logger_service().error(kParseError,
                           logging::failure(FailureKind::runtime_error, "the current time cannot be read"));
    return CheckResult::skip;
  }
  c.now = *now;

  // The cash server's log folder, in the profile of the user who runs it.
  const LogFolder folder = log_folder_of(search.logs_dir);
  std::error_code ec;
  if (!folder.user_found || !fs::exists(platform::to_path(folder.path), ec)) {
    logger_service().warning("Путь до папки с логами: '" + folder.path + "' не найден, невозможно провести валидацию");
    expire(c);
    return CheckResult::skip;
  }

  try {
    const auto log_fn = fn_in_newest_log(c, folder.path, search);
    if (!log_fn) return CheckResult::skip;
    // Found while the service was stopping: no write and no notice; the next start checks again.
    if (stop_skips("проверка ФР №" + c.serial_text)) return CheckResult::skip;
    return compare_pairing(c, *log_fn, hh, mm);
  } catch (const ScanStopped&) {
    (void)stop_skips("поиск ФР №" + c.serial_text + " в логе кассового сервера");
    return CheckResult::skip;
  } catch (...) {
    // A log that cannot be listed or read, a record that cannot be read or written.
    logger_service().error(kParseError, logging::current_failure());
    return CheckResult::skip;
  }
}

}  // namespace

CheckResult check_fiscal_register(Document& config, std::size_t i, const std::string& file_name,
                                  std::int64_t notification_enabled, std::int64_t hh, std::int64_t mm) {
  // Taken before the check: an entry that expires is blanked by it.
  const Document& entry = entry_at(config, i);
  const Document* serial = entry.is_object() ? settings::find_member(entry, {key::serial_number}) : nullptr;
  const std::string serial_text = serial && serial->is_string() ? serial->get<std::string>() : std::string();
  const CheckResult result = check_register(config, i, file_name, notification_enabled, hh, mm);
  metrics::validation_checked(serial_text, result == CheckResult::confirmed  ? metrics::Outcome::confirmed
                                           : result == CheckResult::mismatch ? metrics::Outcome::mismatch
                                                                             : metrics::Outcome::unverifiable);
  return result;
}

}  // namespace zerlin::validation
