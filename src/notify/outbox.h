#pragma once
// Notices that were not delivered, kept for later. With `notification.outbox_days`
// above 0, a notice that was not delivered (no answer, only transient answers, a
// refusal that a corrected token or chat id can still turn round, or cut short by a
// stop) is kept in the outbox file of the program folder and sent again, oldest
// first, at the next start and at each validation cycle while `notification.enabled`
// reads 1, until it is delivered or is more than `outbox_days` days old. The file
// holds the composed text and when it was kept, never the bot's credentials: those
// are read from the settings at each send. With 0 (the fallback) nothing is kept and
// nothing is read.
//
// Each kept notice goes out once: a delivered one leaves the file (rewritten in one
// step) before the next is tried. The outbox is bounded: kOutboxMaxNotices notices
// and kOutboxMaxBytes bytes of notice text; the oldest are dropped beyond that.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace zerlin::notify {

inline constexpr const char* outbox_name = "notice_outbox.json";
inline constexpr std::size_t kOutboxMaxNotices = 1000;
inline constexpr std::size_t kOutboxMaxBytes = 1024 * 1024;

struct KeptNotice {
  std::string time;  // when it was kept ("YYYY-MM-DD hh:mm:ss"); anything else ages it out
  std::string text;  // the composed text
};

struct OutboxFile {
  std::deque<KeptNotice> notices;  // the newest within the bounds, oldest first
  std::size_t dropped = 0;         // older notices beyond the bounds
  bool malformed = false;          // not JSON, or not {"notices": [{"time": "...", "text": "..."}, ...]}
};

// Reads `path` in one pass, holding no more than the bounds allow whatever its size;
// changes nothing and logs nothing. Throws settings::StoreError, naming the file
// and the system's reason, when the file cannot be read.
OutboxFile read_outbox_file(const std::string& path);

// Keeps `full_message` (the composed text) for another attempt; logged, never fails
// outward. True when it was kept.
bool keep_in_outbox(const std::string& full_message);

// Sends the kept notices again, oldest first, while notifications are on. A
// delivered notice leaves the outbox at once; the first that is not delivered ends
// the round (the rest wait for the next one), and so does a stop request. A notice
// more than `outbox_days` days old is dropped with a warning. Never fails outward.
void send_outbox();

// How many notices the outbox holds (0 without the file); nullopt when it cannot be
// read (one ERROR line naming it and the reason) or is malformed. Only reads: no
// copy of a malformed file.
std::optional<std::size_t> kept_notice_count();

}  // namespace zerlin::notify
