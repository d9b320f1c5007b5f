/*
 * Narrows the system's serial ports to the ATOL ones and numbers them, each function building on
 * the one before it. A failed listing is logged and then becomes an empty result, so callers of
 * the last two functions cannot tell it from a machine without such ports.
 */
#include "collector/port_detection.h"

#include <functional>
#include <utility>

#include "collector/testing.h"
#include "logging/logger.h"

namespace zerlin::collector {
using logging::logger_zerlin;

namespace {
SerialPortSource& port_source() {
  static SerialPortSource source;
  return source;
}
}  // namespace

ScopedSerialPortsForTesting::ScopedSerialPortsForTesting(SerialPortSource source)
    : ScopedOverride(port_source(), std::move(source)) {}

std::optional<std::vector<platform::SerialPort>> get_com_ports() {
  // An empty source tests false, so the real system list is read unless a test has installed a
  // replacement.
  auto ports = port_source() ? port_source()() : platform::list_serial_ports();
  if (!ports.ok()) {
    logger_zerlin().error("Не удалось получить список COM-портов", logging::failure_of(ports.status()));
    return std::nullopt;
  }
  return std::move(*ports);
}

std::vector<std::string> get_list_atol() {
  std::vector<std::string> names;
  if (auto ports = get_com_ports()) {
    for (const auto& p : *ports)
      if (p.description.find("ATOL") != std::string::npos) names.push_back(p.device);
  }
  if (names.empty()) logger_zerlin().warning("COM-порты не найдены.");
  return names;
}

PortMap get_atol_port_dict() {
  const std::vector<std::string> names = get_list_atol();
  PortMap map;
  // Labels follow list position from 1: {"COM3", "COM7"} gives port1 = COM3 and port2 = COM7.
  for (size_t i = 0; i < names.size(); ++i) map.emplace_back("port" + std::to_string(i + 1), names[i]);
  return map;
}

}  // namespace zerlin::collector
