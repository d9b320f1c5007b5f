/*
 * Keeps the stop event as a Win32 auto-reset event: the system clears the signal as it releases a
 * waiter, so no lock is needed here, and signals that come before a wait merge into one.
 */
#include "platform/stop_event.h"

#include "platform/win_support.h"

#include <algorithm>

namespace zerlin::platform {

struct StopEvent::Impl {
  win::ScopedKernelHandle event;
};

StopEvent::StopEvent() : impl_(std::make_unique<Impl>()) {
  // Unnamed, auto-reset, initially non-signalled.
  impl_->event.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
}
StopEvent::~StopEvent() = default;

void StopEvent::signal() { ::SetEvent(impl_->event.get()); }

WaitResult StopEvent::wait_for(std::chrono::milliseconds d) {
  // Waits longer than one call can hold are made in steps.
  auto left = std::max<long long>(d.count(), 0);
  for (;;) {
    // A step equal to INFINITE would never time out, hence the 1 less. A wait of 5,000,000,000 ms
    // takes one step of 4,294,967,294 and one of 705,032,706.
    DWORD step = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
    DWORD r = ::WaitForSingleObject(impl_->event.get(), step);
    if (r == WAIT_OBJECT_0) return WaitResult::signalled;
    if (r != WAIT_TIMEOUT) return WaitResult::failed;
    left -= step;
    if (left <= 0) return WaitResult::timed_out;
  }
}

bool StopEvent::try_consume() { return ::WaitForSingleObject(impl_->event.get(), 0) == WAIT_OBJECT_0; }

}  // namespace zerlin::platform
