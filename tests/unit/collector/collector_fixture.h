#pragma once
// A program folder with the simulated driver: scenario and call log in the folder,
// a clock that stands still and records sleeps and waits, fixed host identifiers, an injected port list.
#include <chrono>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collector/device_query.h"
#include "collector/loading.h"
#include "collector/plan.h"
#include "collector/records.h"
#include "collector/testing.h"
#include "platform/serial_ports.h"
#include "support/env_guard.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"

namespace zerlin::test {

// The built simulated driver; `incomplete`: the copy without libfptr_end_read_records.
std::string sim_library_path(bool incomplete = false);

// A register of the simulated driver with every value set; `match` names the settings
// that reach it.
nlohmann::ordered_json full_register(nlohmann::ordered_json match, const std::string& serial = "00106900123456");
nlohmann::ordered_json com_match(const std::string& port);

class CollectorTest : public ProgramFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The scenario that every copy of the simulated driver reads (unless a copy has
  // its own fptr-sim.json beside it).
  void write_scenario(const nlohmann::ordered_json& scenario);
  void write_connect(const nlohmann::ordered_json& connect);
  // The simulated driver as the priority library of the program folder.
  void install_priority(bool incomplete = false);
  // The simulated driver as the installed driver, in its own folder, optionally with
  // a scenario of its own beside it.
  void install_installed(const nlohmann::ordered_json* own_scenario = nullptr);
  // What the simulated driver was called with, one call per line.
  std::vector<std::string> sim_calls() const;
  bool sim_called(const std::string& call) const;
  // Collector log lines without failure details ("[LEVEL] message").
  std::vector<std::string> messages() const;
  // Names of the files in the record folder, sorted.
  std::vector<std::string> records() const;
  nlohmann::ordered_json record(const std::string& name) const;
  nlohmann::ordered_json service_json() const;

  void set_ports(std::vector<platform::SerialPort> ports);
  // The installed driver as the system would find it (the registry, the loader's
  // search) instead of the fixture's missing one.
  void use_the_real_installed_driver();

  FakeClock clock_;
  std::optional<EnvGuard> scenario_env_, log_env_;
  collector::HostIdentifiers host_;
  std::vector<platform::SerialPort> ports_;

 private:
  std::optional<collector::ScopedHostIdentifiersForTesting> host_scope_;
  std::optional<collector::ScopedSerialPortsForTesting> ports_scope_;
  std::optional<collector::ScopedInstalledDriverForTesting> installed_scope_;
};

}  // namespace zerlin::test
