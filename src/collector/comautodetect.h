#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_ports.h"

namespace zerlin::collector {

// The local time as "%Y-%m-%d %H:%M:%S" (from the injectable clock); nullopt, with
// an error line on the collector log, when the clock cannot be read.
std::optional<std::string> current_time();

// Every serial port with its description; nullopt (logged) when they cannot be listed.
std::optional<std::vector<platform::SerialPort>> get_com_ports();
// Names of the ports whose description contains "ATOL"; empty (with a warning) when
// there are none; nullopt on failure.
std::optional<std::vector<std::string>> get_list_atol();
// ("port1", name), ("port2", name), ... in the order of the system's list; nullopt
// (logged) when it cannot be built.
using PortMap = std::vector<std::pair<std::string, std::string>>;
std::optional<PortMap> get_atol_port_dict();

// Tests replace the system's port list; an empty function restores it.
void set_serial_port_source(std::function<std::vector<platform::SerialPort>()> source);

}  // namespace zerlin::collector
