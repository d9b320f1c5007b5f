#pragma once
// What a test may replace in the notifier.
#include "notify/https.h"

namespace zerlin::notify {

// The HTTPS transport of every Bot API request; nullptr restores curl_get. `t`
// must outlive its use.
void set_transport_for_testing(const Transport* t);

}  // namespace zerlin::notify
