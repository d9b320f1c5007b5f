#include "service/service.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "base/launcher.h"
#include "base/program.h"
#include "base/stop.h"
#include "logging/logger.h"
#include "metrics/facts.h"
#include "notify/network.h"
#include "notify/outbox.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "security/program_folder_rights.h"
#include "service/collection.h"
#include "service/testing.h"
#include "settings/record_files.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "validation/loop.h"

namespace zerlin::service {
using logging::logger_service;
using settings::Document;

namespace {

// A replace that was interrupted (the process killed, the power gone) leaves its
// temporary beside the file. Nothing else writes the folders the service writes
// while it starts, so whatever temporary is there now is stale.
void remove_stale_temporaries() {
  for (const std::string& folder : {program_folder(), settings::record_folder()}) {
    std::vector<std::string> removed;
    const platform::Status swept = platform::remove_temporaries(folder, &removed);
    for (const auto& file : removed) logger_service().info("Удалён временный файл прерванной записи: '" + file + "'");
    if (!swept.ok())
      logger_service().warning("Не удалось удалить временные файлы прерванной записи в '" + folder + "'",
                               logging::failure_of(swept));
  }
}

CollectStep& collect_override() {
  static CollectStep step;
  return step;
}

ValidateStep& validate_override() {
  static ValidateStep step;
  return step;
}

// The collection and the validation loop, or what a test put in their place.
void collect() {
  if (collect_override()) return collect_override()();
  collect_and_watch();
}

void validate(const std::string& config_name, const std::string& folder_name, const std::string& exe_name,
              ServiceState& service) {
  if (validate_override()) return validate_override()(config_name, folder_name, exe_name, service);
  validation::fn_check_process(config_name, folder_name, exe_name, service);
}

RunFailure cause_of(const std::exception& e) {
  if (const auto* run = dynamic_cast<const RunError*>(&e)) return run->cause();
  if (const auto* store = dynamic_cast<const settings::StoreError*>(&e))
    return store->cause() == settings::StoreError::Cause::not_utf8 ? RunFailure::settings_not_utf8
                                                                   : RunFailure::settings_unreadable;
  return RunFailure::unexpected;
}

}  // namespace

platform::ServiceIdentity service_identity() { return {"KV_Zerlin", "KV_Zerlin", "Kovrida Check Fiscal Service"}; }

ScopedCollectForTesting::ScopedCollectForTesting(CollectStep collect)
    : ScopedOverride(collect_override(), std::move(collect)) {}

ScopedValidateForTesting::ScopedValidateForTesting(ValidateStep validate)
    : ScopedOverride(validate_override(), std::move(validate)) {}

void Service::construct() {
  notify::set_default_network_timeout(std::chrono::seconds(60));
  is_running = true;
}

void Service::SvcStop() {
  platform::report_stop_pending();
  request_stop();
  hWaitStop.signal();
  is_running = false;
  logger_service().info("Служба остановлена");
}

void Service::SvcDoRun() {
  platform::write_started_event(service_identity().name);
  logger_service().info("Служба запущена");
  logger_service().info(std::string("Версия исполянемого файла: ") + version);
  logger_service().info("Рабочая директория: '" + program_folder() + "'");
  if (auto why = program_folder_fallback())
    logger_service().warning("Папка программы не определена, используется рабочая папка: " + *why);
  security::log_program_folder_rights();
  remove_stale_temporaries();
  metrics::service_started(notify::kept_notice_count);
  // Notices kept from an earlier run go out before anything new.
  notify::send_outbox();
  failure = RunFailure::none;
  // A stop during that round: the start's collection, write-backs and launches do not follow.
  if (!stop_skips("сбор данных и запуск обновления")) {
    try {
      main();
    } catch (const std::exception& e) {
      // service.json unreadable or without a `service` object: the run ends, and the
      // service manager is told the cause, so that its failure actions apply.
      logger_service().error("Служба завершила работу с ошибкой", logging::failure_of(e));
      failure = cause_of(e);
    }
  }
  metrics::service_stopped();
}

void Service::main() {
  const std::string folder_name = updater_folder;
  // Outside the guarded section: these failures end the run.
  Document config = settings::read_service_json();
  const Document* service_obj = settings::find_member(config, settings::member::service);
  // RuntimeError, as every failure that ends the run shows; the cause tells which.
  if (!service_obj || !service_obj->is_object())
    throw RunError(RunFailure::settings_without_service,
                   logging::missing_member("service.json", "service", " object", logging::FailureKind::runtime_error));
  const settings::ServiceSettings s = settings::service_settings(config);

  try {
    // The launcher's path is made of texts; anything else is a failure here.
    auto exe_name = [&]() -> std::string {
      if (!s.updater_name) throw std::runtime_error(s.updater_name.reason);
      return *s.updater_name;
    };
    auto run_loop = [&] {
      if (s.validation_enabled)
        validate(settings::config_name, folder_name, exe_name(), *this);
    };

    if (s.updater_mode == 2) {
      collect();
      // A stop during the collection: neither the new mode nor the launch; the next start collects again.
      if (stop_skips("запись режима обновления и запуск обновления")) return;
      Document fresh = settings::read_service_json();
      settings::set_member(fresh, settings::member::updater_mode, 333);
      settings::write_json_file(fresh, settings::config_name);
      subprocess_run(folder_name, exe_name());
    } else if (s.updater_mode == 333) {
      if (stop_skips("запись режима обновления")) return;
      settings::set_member(config, settings::member::updater_mode, 2);
      settings::write_json_file(config, settings::config_name);
      run_loop();
    } else if (s.updater_mode == 1) {
      collect();
      subprocess_run(folder_name, exe_name());
      run_loop();
    } else {
      collect();
      // A stop that came during the collection has been requested and logged already.
      if (!stop_requested()) SvcStop();
    }
  } catch (...) {
    logger_service().critical("Запуск основного потока завершился с ошибкой", logging::current_failure());
    platform::exit_process(1);
  }
}

}  // namespace zerlin::service
