#pragma once
// The service log's ERROR and CRITICAL lines in the Windows event log.
#include <cstdint>

namespace zerlin::service {

// The error event of the message table in messages.mc (severity in the top bits).
inline constexpr std::uint32_t kErrorEventId = 0xC0000002;

// Gives the service log a sink that writes each ERROR and CRITICAL line as an error
// event of the source KV_Zerlin, at most once a minute for the same message. For a
// run under the service manager or `run`; nothing where there is no event log.
void send_errors_to_event_log();

}  // namespace zerlin::service
