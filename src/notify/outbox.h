#pragma once
// Notices that got no answer, kept for later. With `notification.outbox_days` above
// 0, a notice whose every attempt went unanswered is kept in the outbox file of the
// program folder and sent again, oldest first, at the next start and at each
// validation cycle, until it goes through or is more than `outbox_days` days old.
// The file holds the composed text and when it was first sent, never the bot's
// credentials: those are read from the settings at each send. With 0 (the
// fallback) nothing is kept and nothing is read.
#include <cstddef>
#include <optional>
#include <string>

namespace zerlin::notify {

inline constexpr const char* outbox_name = "notice_outbox.json";

// Keeps `full_message` (the composed text) for another attempt; logged, never fails
// outward.
void keep_in_outbox(const std::string& full_message);

// Sends the kept notices again, oldest first. A notice that gets an answer leaves
// the outbox (a refusal too: it is logged, as a refusal always is, and would be
// refused again); the first that gets none again ends the round, the rest wait for
// the next one. A notice more than `outbox_days` days old is dropped with a warning.
// Never fails outward.
void send_outbox();

// How many notices the outbox holds (0 without the file); nullopt when it cannot be
// read. Only reads: no log line, no copy of a malformed file.
std::optional<std::size_t> kept_notice_count();

}  // namespace zerlin::notify
