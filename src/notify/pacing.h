#pragma once
// The Bot API's sending limits, kept by the whole process: at most one message a
// second to one chat and at most 20 a minute to a group (a chat_id beginning with
// '-'), and no message to a chat before the end of a `retry_after` it was given.
// Every request to sendMessage takes its turn here, outbox rounds included. Time is
// the clock seam's; waits end on a stop request.
#include <chrono>
#include <string>

namespace zerlin::notify {

inline constexpr std::chrono::seconds kChatGap{1};
inline constexpr int kGroupPerMinute = 20;
// A turn further off than this is not waited for: the notice is treated as not
// sent now (kept when the outbox is on), rather than holding up the service.
inline constexpr std::chrono::seconds kLongestTurnWait{120};

enum class Turn {
  go,        // send now; the send is counted
  stopping,  // a stop request came first: send nothing
  later,     // the chat's turn is more than kLongestTurnWait away
};

// Waits for `chat_id`'s turn, and at least `pause` (a retry's pause, whatever its
// length), and counts the message that follows.
Turn wait_for_turn(const std::string& chat_id, std::chrono::milliseconds pause = std::chrono::milliseconds(0));

// The API asked to wait `retry_after` before the next message to `chat_id`.
void hold_chat(const std::string& chat_id, std::chrono::seconds retry_after);

}  // namespace zerlin::notify
