#pragma once
// The serial ports of the system with the descriptions the system shows for them.
#include <string>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform {

struct SerialPort {
  std::string device;       // "COM5"; "/dev/ttyACM0"
  std::string description;  // Windows: the friendly name; Linux: the USB product string, or empty
};

// Every serial port, in the system's order (Linux: by device name), or why they
// cannot be listed.
Result<std::vector<SerialPort>> list_serial_ports();

}  // namespace zerlin::platform
