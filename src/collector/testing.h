#pragma once
// What a test may replace in the collector. Each override is process-wide and lasts
// as long as its object: the destructor puts back what was installed before.
// Without one the collector reads the real source.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collector/records.h"
#include "platform/serial_ports.h"
#include "platform/testing.h"

namespace zerlin::collector {

using HostIdentifiersSource = std::function<HostIdentifiers()>;
using SerialPortSource = std::function<platform::Result<std::vector<platform::SerialPort>>()>;

// The host identifiers that records carry (instead of host identification).
class ScopedHostIdentifiersForTesting : platform::ScopedOverride<HostIdentifiersSource> {
 public:
  explicit ScopedHostIdentifiersForTesting(HostIdentifiersSource source);
};

// The system's serial-port list.
class ScopedSerialPortsForTesting : platform::ScopedOverride<SerialPortSource> {
 public:
  explicit ScopedSerialPortsForTesting(SerialPortSource source);
};

// The installed driver's location (instead of the registry or the loader's search):
// tests point it at a copy of the simulated driver, or at nothing.
class ScopedInstalledDriverForTesting : platform::ScopedOverride<std::optional<std::string>> {
 public:
  explicit ScopedInstalledDriverForTesting(std::string path);
};

// The program started as the driver host (instead of this executable): a test
// binary that is not the service points it at one that serves the host command.
class ScopedDriverHostProgramForTesting : platform::ScopedOverride<std::optional<std::string>> {
 public:
  explicit ScopedDriverHostProgramForTesting(std::string program);
};

// Driver calls served in this process, through the same protocol but with no host
// process: the baseline of the benchmark that measures what the host costs.
class ScopedDriverCallsInProcessForTesting : platform::ScopedOverride<bool> {
 public:
  ScopedDriverCallsInProcessForTesting();
};

}  // namespace zerlin::collector
