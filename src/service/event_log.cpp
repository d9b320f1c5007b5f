/*
 * Connects the service log's error sink to an event source opened under the service's own name;
 * the sink's callback shares ownership of the source, and a failed open leaves the sink as it was.
 */
#include "service/event_log.h"

#include <memory>

#include "logging/error_events.h"
#include "logging/logger.h"
#include "platform/event_log.h"
#include "service/service.h"

namespace zerlin::service {

void send_errors_to_event_log() {
  auto opened = platform::EventLogSource::open(service_identity().name);
  if (!opened.ok()) return;
  std::shared_ptr<platform::EventLogSource> source = std::move(*opened);
  logging::logger_service().set_sink(std::make_shared<logging::ErrorEventSink>(
      [source](const std::string& text) { return source->report_error(kErrorEventId, text); }));
}

}  // namespace zerlin::service
