#pragma once
// Port detection: the serial ports whose description contains "ATOL".
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_ports.h"

namespace zerlin::collector {

// Every serial port with its description; nullopt (logged) when they cannot be listed.
std::optional<std::vector<platform::SerialPort>> get_com_ports();
// Names of the ports whose description contains "ATOL"; empty (with a warning) when
// there are none or the ports cannot be listed.
std::vector<std::string> get_list_atol();
// ("port1", name), ("port2", name), ... in the order of the system's list.
using PortMap = std::vector<std::pair<std::string, std::string>>;
PortMap get_atol_port_dict();

}  // namespace zerlin::collector
