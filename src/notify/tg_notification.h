#pragma once
// Telegram notices with the host's identifiers appended.
#include <string>

namespace zerlin::notify {

// Composes and sends `message`; never fails outward (every failure is logged).
void send_tg_message(const std::string& message);

}  // namespace zerlin::notify
