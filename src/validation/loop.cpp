#include "validation/loop.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <utility>

#include "base/launcher.h"
#include "base/stop.h"
#include "base/timestamp.h"
#include "logging/logger.h"
#include "metrics/facts.h"
#include "notify/outbox.h"
#include "platform/host.h"
#include "settings/fiscals.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "validation/checks.h"
#include "validation/fn_watch.h"

namespace zerlin::validation {
using logging::logger_service;
using settings::Document;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHourMs = 3'600'000;
// Waits the loop's `ms` on the stop request; true when it came. The service's stop
// raises the request with its stop event; the request stays raised, so a stop that
// came while no wait was in progress ends the next wait at once, as the event would.
bool stop_requested_within(std::int64_t ms) { return wait_unless_stopping(std::chrono::milliseconds(ms)); }

// The loop's settings, fixed for its life.
struct LoopSettings {
  std::int64_t target_hour = 0, target_minute = 0;
  std::int64_t updater_mode = 0;
  std::int64_t interval = 0;  // hours
  bool notification_enabled = false;
  std::int64_t interval_ms = 0;
};

using logging::FailureKind;

// One line with the reason why no reboot time can be worked out.
void cannot_time_reboot(FailureKind kind, std::string text,
                        std::source_location loc = std::source_location::current()) {
  logger_service().error("Не удалось вычислить дату для перезагрузки", logging::failure(kind, std::move(text), loc));
}

// The hour and minute of `target_time` ("H:M"); nullopt, with the error line, for
// anything else.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_target_time(const Document& target_time) {
  if (!target_time.is_string()) {
    // Shown as JSON; a text that is not UTF-8 cannot come from a file the store read.
    cannot_time_reboot(FailureKind::type_error,
                       "target_time is not a text: " + target_time.dump(-1, ' ', false, Document::error_handler_t::replace));
    return std::nullopt;
  }
  const std::string& text = target_time.get_ref<const std::string&>();
  auto colon = text.find(':');
  auto hour = colon == std::string::npos ? std::nullopt : settings::parse_whole_number(std::string_view(text).substr(0, colon));
  auto minute = colon == std::string::npos ? std::nullopt : settings::parse_whole_number(std::string_view(text).substr(colon + 1));
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos || !hour || !minute) {
    cannot_time_reboot(FailureKind::value_error, "target_time is not 'H:M': '" + text + "'");
    return std::nullopt;
  }
  if (*hour < 0 || *hour > 23) {
    cannot_time_reboot(FailureKind::value_error, "hour must be in 0..23: '" + text + "'");
    return std::nullopt;
  }
  if (*minute < 0 || *minute > 59) {
    cannot_time_reboot(FailureKind::value_error, "minute must be in 0..59: '" + text + "'");
    return std::nullopt;
  }
  return std::pair{*hour, *minute};
}

// Now, as wall-clock seconds of the timestamp text; nullopt, with the error line,
// when the clock cannot be read.
std::optional<std::int64_t> wall_now() {
  auto now_text = zerlin::current_time();
  if (!now_text) {
    cannot_time_reboot(FailureKind::runtime_error, "the current time cannot be read");
    return std::nullopt;
  }
  auto now = parse_timestamp(*now_text);
  if (!now) cannot_time_reboot(FailureKind::runtime_error, "the current time is not a timestamp: " + *now_text);
  return now;
}

// The first moment after `now` (wall-clock seconds) whose time of day is hour:minute:00.
std::int64_t next_target(std::int64_t now, std::int64_t hour, std::int64_t minute) {
  const std::int64_t today = now >= 0 ? now / kDay : (now - kDay + 1) / kDay;
  std::int64_t target = today * kDay + hour * 3600 + minute * 60;
  if (target <= now) target += kDay;
  return target;
}

LoopSettings start_settings(const Document& config) {
  const Document* validation_fn = settings::find_member(config, settings::member::validation_fn);
  // RuntimeError, as the start's own failures show: the loop cannot start, whatever
  // the member.
  if (!validation_fn || !validation_fn->is_object())
    throw logging::missing_member("service.json", "validation_fn", " object", FailureKind::runtime_error);
  const settings::ServiceSettings view = settings::service_settings(config);
  auto target = parse_target_time(view.target_time);
  if (!target) throw std::runtime_error("the reboot delay cannot be worked out");
  LoopSettings s;
  s.target_hour = target->first;
  s.target_minute = target->second;
  s.updater_mode = view.updater_mode;
  s.notification_enabled = view.notification_enabled;
  if (!view.interval_usable())
    logger_service().warning("Некорректный интервал проверки (" + std::to_string(view.interval) +
                             " ч.), будет использоваться " + std::to_string(view.cycle_hours()) + " ч.");
  s.interval = view.cycle_hours();
  s.interval_ms = s.interval > INT64_MAX / kHourMs ? INT64_MAX : s.interval * kHourMs;
  return s;
}

// When the reboot of this cycle runs: the moment its first mismatch fixed, or else
// the next `target_time` from now. The wait is worked out in the cycle, so a
// mismatch found at any hour reboots at `target_time`, never in the working day.
struct RebootTime {
  std::optional<std::int64_t> at;  // wall-clock seconds, once a mismatch fixed it

  // Seconds from now to the reboot a mismatch found now would bring, and that moment.
  std::pair<std::int64_t, std::int64_t> from_now(const LoopSettings& s) const {
    auto now = wall_now();
    if (!now) throw std::runtime_error("the reboot delay cannot be worked out");
    const std::int64_t when = at.value_or(next_target(*now, s.target_hour, s.target_minute));
    return {std::max<std::int64_t>(0, when - *now), when};
  }
};

// Mode 2 after a confirmed register: 333 into service.json, read afresh, which then
// becomes the working copy.
void write_update_mode(Document& config, const std::string& config_name) {
  Document reloaded = settings::read_service_json(config_name);
  const Document* service_obj = settings::find_member(reloaded, settings::member::service);
  if (!service_obj || !service_obj->is_object()) throw logging::missing_member("service.json", "service", " object");
  settings::set_member(reloaded, settings::member::updater_mode, 333);
  settings::write_json_file(reloaded, config_name);
  config = std::move(reloaded);
}

// The reboot script the working copy names: its view's, in a `service` object that
// the working copy must hold.
std::string reboot_file_of(const Document& config) {
  const Document* service_obj = settings::find_member(config, settings::member::service);
  if (!service_obj || !service_obj->is_object()) throw logging::missing_member("service.json", "service", " object");
  const settings::Checked<std::string> named = settings::service_settings(config).reboot_file;
  if (!named) throw logging::KindedError(named.kind, named.reason);
  return *named;
}

// The cycles until a stop request. What they cannot go on from, their own findings
// as the called operations' failures, is thrown to the critical path.
void run_cycles(Document& config, const LoopSettings& s, const std::string& config_name,
                const std::string& folder_name, const std::string& exe_name, ServiceState& service) {
  while (service.is_running) {
    // Kept notices first, oldest first; then the FN watch's validity warnings.
    notify::send_outbox();
    if (stop_skips("цикл проверки")) return;
    fn_watch_cycle(config, s.notification_enabled);
    bool update_flag = false, reboot_flag = false;
    RebootTime reboot;
    const Document* fiscals = settings::find_member(config, settings::member::fiscals);
    if (!fiscals || fiscals->is_null()) throw logging::missing_member("service.json", "fiscals");
    if (!fiscals->is_array())
      throw logging::KindedError(FailureKind::type_error, "service.json 'fiscals' is not an array");
    const std::size_t count = fiscals->size();
    for (std::size_t i = 0; i < count; ++i) {
      // A stop ends the cycle between registers: nothing after it begins.
      if (stop_skips("проверка ФР и запуски цикла проверки")) return;
      auto fresh = check_validation_date(config, i);
      if (!fresh || *fresh) continue;
      logger_service().info("По логам будет произведено сопоставление ФР и ФН");
      // The notice of a mismatch names the time left until the reboot it brings.
      const auto [delay, when] = reboot.from_now(s);
      switch (check_fiscal_register(config, i, config_name, s.notification_enabled, delay / 3600, delay % 3600 / 60)) {
        case CheckResult::confirmed: update_flag = true; break;
        case CheckResult::mismatch:
          reboot_flag = true;
          if (!reboot.at) reboot.at = when;
          break;
        case CheckResult::skip: break;
      }
    }
    if (stop_skips("проверка ФР и запуски цикла проверки")) return;
    settings::remove_empty_serials_from_file();
    // The registers dropped from the file leave the working copy too: no later cycle
    // checks them again, and no later write brings them back.
    settings::remove_empty_serials(config);
    metrics::after_validation_cycle();

    if (update_flag) {
      if (s.updater_mode == 2) write_update_mode(config, config_name);
      subprocess_run(folder_name, exe_name);
    }

    if (reboot_flag) {
      const std::string reboot_file = reboot_file_of(config);
      const std::int64_t delay = reboot.from_now(s).first;
      logger_service().info("Через " + std::to_string(delay / 3600) + "ч." + std::to_string(delay % 3600 / 60) +
                            "м. будет запущен файл '" + reboot_file + "'");
      if (stop_requested_within(delay * 1000)) {
        // The reboot that was due is dropped: the log must say so.
        (void)stop_skips("ожидание запуска файла '" + reboot_file + "' и его запуск");
        return;
      }
      logger_service().info("Будет запущен файл '" + reboot_file + "'");
      subprocess_run("", reboot_file);
    }

    logger_service().info("До следующей проверки осталось " + std::to_string(s.interval) + " часов");
    if (stop_requested_within(s.interval_ms)) return;
  }
}

}  // namespace

std::optional<std::int64_t> get_seconds_until_next_time(const Document& target_time) {
  auto now = wall_now();
  if (!now) return std::nullopt;
  auto target = parse_target_time(target_time);
  if (!target) return std::nullopt;
  return next_target(*now, target->first, target->second) - *now;
}

void fn_check_process(const std::string& config_name, const std::string& folder_name, const std::string& exe_name,
                      ServiceState& service_instance) {
  // Loop start: its failures go to the caller.
  Document config = settings::read_service_json(config_name);
  const LoopSettings s = start_settings(config);

  try {
    run_cycles(config, s, config_name, folder_name, exe_name, service_instance);
  } catch (...) {
    logger_service().critical("Произошло нештатное прерывание основного потока", logging::current_failure());
    platform::exit_process(1);
  }
}

}  // namespace zerlin::validation
