#pragma once
// What a test may replace in the collector. Each setter is process-wide; an empty
// value restores the real source.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collector/records.h"
#include "platform/serial_ports.h"

namespace zerlin::collector {

// The host identifiers that records carry (instead of host identification).
void set_host_identifiers_source_for_testing(std::function<HostIdentifiers()> source);

// The system's serial-port list.
void set_serial_port_source_for_testing(
    std::function<platform::Result<std::vector<platform::SerialPort>>()> source);

// The installed driver's location (instead of the registry or the loader's search):
// tests point it at a copy of the simulated driver, or at nothing.
void set_installed_driver_path_for_testing(std::optional<std::string> path);

}  // namespace zerlin::collector
