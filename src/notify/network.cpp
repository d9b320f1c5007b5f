/*
 * Holds the time-out in seconds, 60 until set, in an atomic that threads may share.
 */
#include "notify/network.h"

#include <atomic>

namespace zerlin::notify {
namespace {
std::atomic<long long> g_timeout_s{60};
}

void set_default_network_timeout(std::chrono::seconds t) { g_timeout_s.store(t.count()); }
std::chrono::seconds default_network_timeout() { return std::chrono::seconds(g_timeout_s.load()); }

}  // namespace zerlin::notify
