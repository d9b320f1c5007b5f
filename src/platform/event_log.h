#pragma once
// Writing entries to the Windows event log (Application) under an event source.
// POSIX has none: opening a source gives Errc::unsupported.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace zerlin::platform {

class EventLogSource {
 public:
  // Registers `source` for writing (RegisterEventSourceW). The source's message
  // file (its EventMessageFile value) is looked up only when the log is read.
  static Result<std::unique_ptr<EventLogSource>> open(const std::string& source);
  ~EventLogSource();
  EventLogSource(const EventLogSource&) = delete;
  EventLogSource& operator=(const EventLogSource&) = delete;

  // One entry of type error: `event_id` as the message file numbers it, with the
  // one insertion string `text` (UTF-8). Safe to call from several threads.
  Status report_error(std::uint32_t event_id, const std::string& text);

 private:
  explicit EventLogSource(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace zerlin::platform
