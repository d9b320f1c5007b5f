#pragma once
// ERROR and CRITICAL entries of a channel passed on to another log (the Windows
// event log, where fleet monitoring looks), each distinct message at most once a
// minute, so that a failure repeated in a loop cannot flood it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "logging/logger.h"
#include "platform/result.h"

namespace zerlin::logging {

// Lets a key pass when it has not passed within the last `window`. Keeps at most
// `max_keys` keys: when that many passed within one window, a new key waits.
class RateLimiter {
 public:
  using time_point = std::chrono::system_clock::time_point;
  explicit RateLimiter(std::chrono::milliseconds window, std::size_t max_keys = 1024);
  // Whether `key` may pass at `now`; when it may, it counts as passed now.
  bool allow(const std::string& key, time_point now);

 private:
  std::chrono::milliseconds window_;
  std::size_t max_keys_;
  std::unordered_map<std::string, time_point> passed_;
};

// The longest text of one event, in bytes of UTF-8: the event log takes at most
// 31,839 characters per insertion string.
inline constexpr std::size_t kMaxEventText = 31'000;

// A sink writing each ERROR and CRITICAL entry as one event whose text is the
// message with its failure's details; the same message text again within the
// window is dropped. `write_event` must not log to the channel.
class ErrorEventSink : public Sink {
 public:
  using Writer = std::function<platform::Status(const std::string& text)>;
  explicit ErrorEventSink(Writer write_event, std::chrono::milliseconds window = std::chrono::minutes(1));
  void write(const Entry& entry) override;

  // Entries dropped by the rate limit, and events the writer failed (the log line
  // is in the file either way; there is nowhere else to report it).
  std::size_t dropped() const { return dropped_; }
  std::size_t failed() const { return failed_; }

 private:
  Writer write_event_;
  RateLimiter limiter_;
  std::size_t dropped_ = 0;
  std::size_t failed_ = 0;
};

// `text` cut to at most `max_bytes` bytes at a character boundary, with "..." in
// place of what was cut.
std::string cut_text(std::string text, std::size_t max_bytes);

}  // namespace zerlin::logging
