#include "platform/event_log.h"

namespace zerlin::platform {

// The POSIX build runs in a terminal or as a service unit for development and tests:
// its logs folder is where to look, and the machine's syslog is no place for the
// failures that its tests provoke on purpose.
Result<std::unique_ptr<EventLogSource>> EventLogSource::open(const std::string&) {
  return Status(Errc::unsupported, "there is no Windows event log here");
}

EventLogSource::~EventLogSource() = default;

Status EventLogSource::report_error(std::uint32_t, const std::string&) {
  return Status(Errc::unsupported, "there is no Windows event log here");
}

}  // namespace zerlin::platform
