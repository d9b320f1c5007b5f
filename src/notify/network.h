#pragma once
// The process-wide network time-out: a connect, send or receive that makes no
// progress for this long gives up. Set once when the service is constructed.
#include <chrono>

namespace zerlin::notify {

void set_default_network_timeout(std::chrono::seconds t);
std::chrono::seconds default_network_timeout();

}  // namespace zerlin::notify
