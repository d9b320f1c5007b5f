/*
 * Lists the system's serial ports and counts those whose description contains ATOL, the ones
 * auto-detect mode uses. A failed listing or a count of zero is a problem only in that mode, since
 * configured slots do not depend on detection.
 */
#include "diagnose/sections.h"

#include "collector/port_detection.h"

// The serial ports the system lists.

namespace zerlin::diagnose {

void serial_ports(Report& r, const ConnectSettings& c) {
  auto ports = collector::get_com_ports();
  // No value means the listing failed; an empty list is a valid answer and is handled below.
  if (!ports) {
    r.line("the serial ports cannot be listed");
    if (c.auto_detect) r.problem("the serial ports cannot be listed (auto-detect mode)");
    return;
  }
  int atol_ports = 0;
  for (const auto& p : *ports) {
    const bool atol = p.description.find("ATOL") != std::string::npos;
    atol_ports += atol;
    r.line(p.device + "  \"" + p.description + "\"" + (atol ? "  <- ATOL port" : ""));
  }
  if (ports->empty()) r.line("no serial ports");
  r.line(std::to_string(atol_ports) + " ATOL port(s); " +
         (c.auto_detect ? "auto-detect mode uses them" : "configured slots: port detection is not used"));
  if (c.auto_detect && atol_ports == 0) r.problem("auto-detect mode, but no serial port's description contains ATOL");
}

}  // namespace zerlin::diagnose
