// What the driver host costs: a whole collection of two registers with the
// simulated driver, its calls served in this process against through a host
// process (the service's way), and one call alone both ways. The host is the
// service executable, as shipped, or this executable, which serves the host
// command itself and loads fewer shared libraries: the difference is the
// service's own start.
//   zerlin_driver_host_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>

#include "base/testing.h"
#include "collector/driver_host.h"
#include "collector/loading.h"
#include "collector/testing.h"
#include "platform/host.h"
#include "platform/path.h"

namespace {
namespace fs = std::filesystem;
using namespace zerlin;

// The whole text is used as a printf format: its two `%s` take the port and then the serial, and a
// literal percent sign added here would have to be doubled.
const char* kRegister = R"({"match": {"ComFile": "%s"}, "model_name": "АТОЛ 30Ф", "serial_number": "%s",
  "rnm": "0000000001012345", "ofd_name": "ООО Оператор", "organization_name": "ООО Ромашка", "inn": "7700000000",
  "excise": true, "marked": false, "fn_serial": "7281440500123456", "fn_execution": "ФН-1.2",
  "registrations": 1, "last_registration": "2023-02-01 10:20:30", "first_document": "2022-01-10 09:00:00",
  "validity": "2030-02-01 00:00:00", "unit_version": "5.8.100", "ffd_version": 120,
  "licenses": [{"number": 7, "name": "ЛИЦ", "from": "2023-01-01 00:00:00", "until": "2033-01-01 00:00:00"}]})";

// The filled text must stay under 2048 bytes, since snprintf cuts anything longer without an error
// and the scenario would then hold broken JSON.
std::string reg(const char* port, const char* serial) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, kRegister, port, serial);
  return buf;
}

// The fixture each benchmark builds before its timed loop: two simulated registers on COM5 and
// COM10, and the settings that name the same two ports.
struct Folder {
  fs::path root = fs::temp_directory_path() / ("zerlin-driver-host-bench-" + std::to_string(std::rand()));
  // These are optional so that the constructor can write the files before any of the scopes
  // begins. They end in reverse order, `host` first and `scope` last, after the destructor body
  // has removed the folder.
  std::optional<ScopedProgramFolderForTesting> scope;
  std::optional<collector::ScopedInstalledDriverForTesting> installed;
  std::optional<collector::ScopedHostIdentifiersForTesting> host;

  Folder() {
    fs::create_directories(root);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it.
    std::ofstream(root / "fptr-sim.json")
        << R"({"version": "10.9.5.0", "registers": [)" << reg("COM5", "00106900123456") << ","
        << reg("COM10", "00106900654321") << "]}";
    std::ofstream(root / "connect.json")
        << R"({"timeout_to_ip_port": 0, "atol": [{"type_connect": 1, "com_port": "COM5", "com_baudrate": "115200"},)"
        << R"({"type_connect": 1, "com_port": "COM10", "com_baudrate": "115200"}]})";
    // Each Folder has a new path, and the library may enter a benchmark function several times
    // while it settles the iteration count, so the last argument lets the new path replace the
    // earlier one.
    setenv("FPTR_SIM_SCENARIO", platform::from_path(root / "fptr-sim.json").c_str(), 1);
    scope.emplace(platform::from_path(root));
    installed.emplace(FPTR_SIM_PATH);
    host.emplace([] {
      return collector::HostIdentifiers{"POS-1", "https://rms.example", "123456789", "987654321", std::nullopt};
    });
  }
  ~Folder() {
    // With an error code a failed removal is ignored; an exception leaving the destructor would
    // end the process.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_CollectionInProcess(benchmark::State& state) {
  Folder folder;
  collector::ScopedDriverCallsInProcessForTesting in_process;
  for (auto _ : state) collector::get_atol_data();
}
BENCHMARK(BM_CollectionInProcess)->Unit(benchmark::kMillisecond);

// No host program is named here, so the host is this executable, and `main` has to answer the host
// command for this benchmark to work.
void BM_CollectionThroughTheHost(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) collector::get_atol_data();
}
BENCHMARK(BM_CollectionThroughTheHost)->Unit(benchmark::kMillisecond);

void BM_CollectionThroughTheServiceHost(benchmark::State& state) {
  Folder folder;
  collector::ScopedDriverHostProgramForTesting program(SERVICE_PATH);
  for (auto _ : state) collector::get_atol_data();
}
BENCHMARK(BM_CollectionThroughTheServiceHost)->Unit(benchmark::kMillisecond);

// One driver call (the version string) on a loaded driver: the channel's round trip
// against the same call served in this process.
std::string loaded_driver_id(const std::function<std::string(collector::protocol::Op, const std::string&)>& call) {
  // The reply to the load is the driver's id, which both callers pass back unchanged as the
  // arguments of the version call.
  collector::protocol::Writer load;
  load.text(FPTR_SIM_PATH);
  return call(collector::protocol::Op::load, load.payload());
}

void BM_CallInProcess(benchmark::State& state) {
  Folder folder;
  collector::DriverCallServer server;
  const std::string id = loaded_driver_id([&](collector::protocol::Op op, const std::string& args) {
    // A request to the server is one operation byte followed by the arguments. The first byte of
    // the reply is not part of the id and is cut off.
    return server.serve(std::string(1, static_cast<char>(op)) + args).substr(1);
  });
  // Built once, outside the loop, so that only `serve` is timed.
  const std::string request = std::string(1, static_cast<char>(collector::protocol::Op::version)) + id;
  for (auto _ : state) benchmark::DoNotOptimize(server.serve(request));
}
BENCHMARK(BM_CallInProcess)->Unit(benchmark::kMicrosecond);

void BM_CallThroughTheServiceHost(benchmark::State& state) {
  Folder folder;
  collector::ScopedDriverHostProgramForTesting program(SERVICE_PATH);
  collector::DriverHost host(std::chrono::seconds(30));
  // The load goes through the host before the loop starts, so the cost of starting the host and
  // loading the driver stays out of the measured round trip.
  const std::string id = loaded_driver_id([&](collector::protocol::Op op, const std::string& args) {
    return host.call(op, args);
  });
  for (auto _ : state) benchmark::DoNotOptimize(host.call(collector::protocol::Op::version, id));
}
BENCHMARK(BM_CallThroughTheServiceHost)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const auto args = zerlin::platform::command_line_args(argc, argv);
  // This must come before the benchmark library starts: a process started as the host would
  // otherwise run the benchmarks. Nothing after this line checks for the host role again.
  if (zerlin::collector::is_driver_host_command(args)) zerlin::collector::run_driver_host(args);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
