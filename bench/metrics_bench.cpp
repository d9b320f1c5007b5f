// The monitoring file for a POS with 50 registers: what one write costs the
// service (read service.json and the records, render, replace the file), and the
// rendering alone. The per-register figure is the counter "per_register".
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/testing.h"
#include "metrics/facts.h"
#include "metrics/testing.h"
#include "metrics/textfile.h"
#include "settings/json_text.h"
#include "settings/settings_files.h"

namespace {
namespace fs = std::filesystem;
using namespace zerlin;
using settings::Document;

constexpr int kRegisters = 50;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string serial_of(int i) { return "0010690000" + std::to_string(1000 + i); }

// A program folder as the service leaves it after a collection of `kRegisters`
// registers with the FN watch on, and the file switched on.
fs::path make_folder() {
  const fs::path folder = fs::temp_directory_path() / ("zerlin-metrics-bench-" + std::to_string(std::random_device{}()));
  Document config = settings::service_data();
  for (int i = 0; i < kRegisters; ++i) {
    config["fiscals"].push_back({{"serialNumber", serial_of(i)}, {"fn_serial", "72814405001" + std::to_string(10000 + i)},
                                 {"v_time", "2024-05-01 10:00:00"}});
    Document r = {{"modelName", "АТОЛ 30Ф"}, {"serialNumber", serial_of(i)}, {"RNM", "0000000000123456"},
                  {"organizationName", "ООО \"Ромашка\""}, {"fn_serial", "72814405001" + std::to_string(10000 + i)},
                  {"datetime_reg", "2024-03-01 10:20:30"}, {"dateTime_end", "2025-06-08 00:00:00"},
                  {"ofdName", "ООО \"Такском\""}, {"bootVersion", "5.8.100"}, {"ffdVersion", "120"},
                  {"INN", "7701234567"}, {"attribute_excise", "False"}, {"attribute_marked", "True"},
                  {"fnExecution", "ФН-1.1М исп. 15"}, {"installed_driver", "10.9.5.0"},
                  {"licenses", {{"7", {{"name", "Маркировка"}, {"dateFrom", "2024-01-01 00:00:00"},
                                       {"dateUntil", "2034-01-01 00:00:00"}}}}},
                  {"hostname", "POS-1"}, {"url_rms", "None"}, {"teamviewer_id", "None"}, {"anydesk_id", "None"},
                  {"litemanager_id", "None"}, {"current_time", "2024-05-01 10:00:00"}, {"v_time", "2024-05-01 10:00:00"},
                  {"vc", "2.1.1.6"},
                  {"fn_health", {{"unsent_documents", "3"}, {"first_unsent_number", "1205"},
                                 {"first_unsent_time", "2024-04-24 10:00:00"}, {"fn_flags", "0"},
                                 {"need_replacement", "False"}, {"resource_exhausted", "False"},
                                 {"memory_overflow", "False"}, {"ofd_timeout", "False"},
                                 {"critical_error", "False"}, {"registrations_remain", "11"}}}};
    write(folder / "date" / (serial_of(i) + ".json"), settings::to_json_text(r));
  }
  config["metrics"] = {{"textfile_dir", "metrics"}};
  write(folder / "service.json", settings::to_json_text(config));
  return folder;
}

// One write as the service makes it after a notice attempt.
void BM_WriteFile50Registers(benchmark::State& state) {
  const fs::path folder = make_folder();
  ScopedProgramFolderForTesting program(folder.string());
  metrics::ScopedFreshFactsForTesting fresh;
  metrics::service_started();
  for (auto _ : state) metrics::after_notice(true);
  state.counters["per_register"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRegisters, benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
  fs::remove_all(folder);
}
// Wall time: the flush to disk is time the service thread waits, too.
BENCHMARK(BM_WriteFile50Registers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text alone, from facts already gathered.
void BM_Render50Registers(benchmark::State& state) {
  const fs::path folder = make_folder();
  ScopedProgramFolderForTesting program(folder.string());
  const metrics::Snapshot s = metrics::gather();
  for (auto _ : state) benchmark::DoNotOptimize(metrics::render(s));
  state.counters["per_register"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRegisters, benchmark::Counter::kIsRate |
                                                                                  benchmark::Counter::kInvert);
  fs::remove_all(folder);
}
BENCHMARK(BM_Render50Registers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
