#include "logging/error_events.h"

namespace zerlin::logging {

RateLimiter::RateLimiter(std::chrono::milliseconds window, std::size_t max_keys)
    : window_(window), max_keys_(max_keys) {}

bool RateLimiter::allow(const std::string& key, time_point now) {
  // A clock set back counts as a window gone by: the key is not held back for the
  // hours the clock jumped.
  auto gone_by = [&](time_point last) { return now < last || now - last >= window_; };
  if (auto it = passed_.find(key); it != passed_.end()) {
    if (!gone_by(it->second)) return false;
    it->second = now;
    return true;
  }
  if (passed_.size() >= max_keys_) {
    std::erase_if(passed_, [&](const auto& kv) { return gone_by(kv.second); });
    if (passed_.size() >= max_keys_) return false;
  }
  passed_.emplace(key, now);
  return true;
}

std::string cut_text(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  const std::string_view mark = max_bytes >= 3 ? "..." : "";
  std::size_t end = max_bytes - mark.size();
  // Back to the first byte of a character (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += mark;
  return text;
}

ErrorEventSink::ErrorEventSink(Writer write_event, std::chrono::milliseconds window)
    : write_event_(std::move(write_event)), limiter_(window) {}

void ErrorEventSink::write(const Entry& entry) {
  if (entry.level < Level::error) return;
  // Distinct by the message alone: the same failure with another detail is the same
  // news for whoever watches the log.
  if (!limiter_.allow(std::string(entry.message), entry.time)) {
    ++dropped_;
    return;
  }
  if (!write_event_(cut_text(message_with_details(entry.message, entry.failure), kMaxEventText)).ok()) ++failed_;
}

}  // namespace zerlin::logging
