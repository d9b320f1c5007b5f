/*
 * Writes error events to the Windows event log through a source handle that open registers and the
 * destructor releases.
 */
#include "platform/event_log.h"

#include "platform/win_support.h"

namespace zerlin::platform {

Result<std::unique_ptr<EventLogSource>> EventLogSource::open(const std::string& source) {
  // The null server name selects the local computer.
  HANDLE h = ::RegisterEventSourceW(nullptr, win::widen(source).c_str());
  if (!h) return win::last_error_status("cannot register the event source '" + source + "'");
  return std::unique_ptr<EventLogSource>(new EventLogSource(h));
}

EventLogSource::~EventLogSource() {
  if (handle_) ::DeregisterEventSource(static_cast<HANDLE>(handle_));
}

Status EventLogSource::report_error(std::uint32_t event_id, const std::string& text) {
  std::wstring wide = win::widen(text);
  // The array holds only a pointer into `wide`, which must therefore live until ReportEventW
  // returns.
  const wchar_t* strings[] = {wide.c_str()};
  if (!::ReportEventW(static_cast<HANDLE>(handle_), EVENTLOG_ERROR_TYPE, 0, event_id, nullptr, 1, 0, strings,
                      nullptr))
    return win::last_error_status("cannot write to the event log");
  return {};
}

}  // namespace zerlin::platform
