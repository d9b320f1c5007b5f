#pragma once
// The serial ports of the system with the descriptions the system shows for them.
#include <string>
#include <vector>

namespace zerlin::platform {

struct SerialPort {
  std::string device;       // "COM5"; "/dev/ttyACM0"
  std::string description;  // Windows: the friendly name; Linux: the USB product string, or empty
};

// Every serial port, in the system's order (Linux: by device name). Throws
// std::runtime_error when the ports cannot be listed.
std::vector<SerialPort> list_serial_ports();

}  // namespace zerlin::platform
