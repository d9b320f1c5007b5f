#pragma once
// What the monitoring file is made of, and when it is written. Off unless
// service.json sets `metrics.textfile_dir` (absent or "" = off; a relative path is
// taken from the program folder): then every call here does nothing, reads
// nothing and writes nothing.
//
// On, the file is written at start, after each collection, after each validation
// cycle and after each notice attempt. It tells what the service's files say
// (the fiscals register of service.json, the device records) and what only this
// run knows, kept in memory: validation outcomes, whether the last collection read
// each register, notices sent and failed. A folder that cannot be written is one
// ERROR line per start; the service goes on.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/textfile.h"
#include "settings/document.h"

namespace zerlin::metrics {

// The folder of `metrics.textfile_dir` in the settings object, made absolute from
// the program folder; empty when off (absent, "", or not a text).
std::string textfile_folder(const settings::Document& config);

// Unix seconds of a timestamp text (local time, "%Y-%m-%d %H:%M:%S") in the
// machine's time zone; nullopt for anything else.
std::optional<std::int64_t> unix_seconds(std::string_view timestamp);

// At the service's start: reads the setting and the run mode from service.json,
// forgets what an earlier start was fed, and writes the file. `kept_notices`
// counts the outbox's notices (without it the family is left out).
void service_started(std::function<std::optional<std::size_t>()> kept_notices = {});

// After a collection that began at `since` (timestamp text): the registers whose
// device record it wrote were read; the others in the register were not.
void after_collection(const std::optional<std::string>& since);

// A due fiscals entry was checked (written with the cycle's end).
void validation_checked(const std::string& serial, Outcome outcome);

void after_validation_cycle();

// A notice was tried: `accepted` when the API accepted it.
void after_notice(bool accepted);

// A call of the cash-register driver ended in a fault of its host (`cause`: one of
// driver_fault_causes). Shown with the next write of the file.
void driver_fault(const std::string& cause);

// The run has ended: the file says so (zerlin_service_up 0).
void service_stopped();

// What the file would hold now.
Snapshot gather();

// Whether the file is being written (the setting was on at start).
bool enabled();

}  // namespace zerlin::metrics
