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

namespace zerlin::collector {

using HostIdentifiersSource = std::function<HostIdentifiers()>;
using SerialPortSource = std::function<platform::Result<std::vector<platform::SerialPort>>()>;

// The host identifiers that records carry (instead of host identification).
class ScopedHostIdentifiersForTesting {
 public:
  explicit ScopedHostIdentifiersForTesting(HostIdentifiersSource source);
  ~ScopedHostIdentifiersForTesting();
  ScopedHostIdentifiersForTesting(const ScopedHostIdentifiersForTesting&) = delete;
  ScopedHostIdentifiersForTesting& operator=(const ScopedHostIdentifiersForTesting&) = delete;

 private:
  HostIdentifiersSource previous_;
};

// The system's serial-port list.
class ScopedSerialPortsForTesting {
 public:
  explicit ScopedSerialPortsForTesting(SerialPortSource source);
  ~ScopedSerialPortsForTesting();
  ScopedSerialPortsForTesting(const ScopedSerialPortsForTesting&) = delete;
  ScopedSerialPortsForTesting& operator=(const ScopedSerialPortsForTesting&) = delete;

 private:
  SerialPortSource previous_;
};

// The installed driver's location (instead of the registry or the loader's search):
// tests point it at a copy of the simulated driver, or at nothing.
class ScopedInstalledDriverForTesting {
 public:
  explicit ScopedInstalledDriverForTesting(std::string path);
  ~ScopedInstalledDriverForTesting();
  ScopedInstalledDriverForTesting(const ScopedInstalledDriverForTesting&) = delete;
  ScopedInstalledDriverForTesting& operator=(const ScopedInstalledDriverForTesting&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace zerlin::collector
