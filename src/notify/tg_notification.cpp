// TEMPORARY: placeholder until the notifier lands; it sends nothing.
#include "notify/tg_notification.h"

namespace zerlin::notify {

void send_tg_message(const std::string&) {}

}  // namespace zerlin::notify
