#include "notify/pacing.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "base/stop.h"
#include "notify/testing.h"
#include "platform/clock.h"

namespace zerlin::notify {
namespace {

using Clock = std::chrono::system_clock;
constexpr std::chrono::seconds kMinute{60};
// The longest hold kept from one retry_after: far longer than any turn is waited
// for, and small enough that no time point overflows.
constexpr std::chrono::hours kLongestHold{24};

struct ChatState {
  std::deque<Clock::time_point> sent;  // the last kGroupPerMinute sends, oldest first
  Clock::time_point held_until{};
  Clock::time_point held_since{};  // when the API asked for the hold
};

std::mutex g_mu;
std::map<std::string, ChatState>& chats() {
  static std::map<std::string, ChatState> m;
  return m;
}

bool is_group(const std::string& chat_id) { return !chat_id.empty() && chat_id.front() == '-'; }

// When the next message to the chat may go; `now` when it may go at once.
Clock::time_point next_turn(const std::string& chat_id, ChatState& s, Clock::time_point now) {
  // A clock set back leaves sends "in the future": they would hold the chat for as
  // long as the clock moved, so they no longer count.
  std::erase_if(s.sent, [&](Clock::time_point t) { return t > now; });
  // A hold given "in the future" (the clock was set back) is kept in full from now:
  // waiting longer than asked is safe, sending early is not.
  if (s.held_since > now) {
    s.held_until = now + (s.held_until - s.held_since);
    s.held_since = now;
  }
  Clock::time_point at = now;
  if (!s.sent.empty()) at = std::max(at, s.sent.back() + kChatGap);
  if (is_group(chat_id) && s.sent.size() >= static_cast<std::size_t>(kGroupPerMinute))
    at = std::max(at, s.sent[s.sent.size() - kGroupPerMinute] + kMinute);
  return std::max(at, s.held_until);
}

}  // namespace

Turn wait_for_turn(const std::string& chat_id, std::chrono::milliseconds pause) {
  Clock::time_point now, at;
  {
    std::lock_guard lock(g_mu);
    ChatState& s = chats()[chat_id];
    now = platform::clock().now();
    at = next_turn(chat_id, s, now);
  }
  if (stop_requested()) return Turn::stopping;
  if (at - now > kLongestTurnWait) return Turn::later;
  const auto wait = std::max(pause, std::chrono::ceil<std::chrono::milliseconds>(at - now));
  if (wait > std::chrono::milliseconds(0) && wait_unless_stopping(wait)) return Turn::stopping;
  std::lock_guard lock(g_mu);
  ChatState& s = chats()[chat_id];
  s.sent.push_back(platform::clock().now());
  while (s.sent.size() > static_cast<std::size_t>(kGroupPerMinute)) s.sent.pop_front();
  return Turn::go;
}

void hold_chat(const std::string& chat_id, std::chrono::seconds retry_after) {
  std::lock_guard lock(g_mu);
  ChatState& s = chats()[chat_id];
  const Clock::time_point now = platform::clock().now();
  const auto hold = std::clamp<std::chrono::seconds>(retry_after, std::chrono::seconds(0), kLongestHold);
  if (now + hold > s.held_until) {
    s.held_until = now + hold;
    s.held_since = now;
  }
}

namespace {
void forget_every_chat() {
  std::lock_guard lock(g_mu);
  chats().clear();
}
}  // namespace

ScopedFreshPacingForTesting::ScopedFreshPacingForTesting() { forget_every_chat(); }
ScopedFreshPacingForTesting::~ScopedFreshPacingForTesting() { forget_every_chat(); }

}  // namespace zerlin::notify
