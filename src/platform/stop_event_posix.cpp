/*
 * Keeps the stop event as a flag under a mutex, with a condition variable to wake a waiter. The
 * flag is set, tested and cleared under that one lock, so a signal releases one wait, and signals
 * that come before a wait merge into one.
 */
#include <condition_variable>
#include <utility>
#include <mutex>

#include "platform/stop_event.h"

namespace zerlin::platform {

struct StopEvent::Impl {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
};

StopEvent::StopEvent() : impl_(std::make_unique<Impl>()) {}
StopEvent::~StopEvent() = default;

void StopEvent::signal() {
  {
    std::lock_guard lock(impl_->m);
    impl_->signalled = true;
  }
  impl_->cv.notify_one();
}

WaitResult StopEvent::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(impl_->m);
  // The flag is tested before blocking and after each wakeup, so an earlier signal is not missed
  // and a spurious wakeup does not end the wait.
  if (!impl_->cv.wait_for(lock, d, [&] { return impl_->signalled; })) return WaitResult::timed_out;
  impl_->signalled = false;  // auto-reset
  return WaitResult::signalled;
}

bool StopEvent::try_consume() {
  std::lock_guard lock(impl_->m);
  return std::exchange(impl_->signalled, false);
}

}  // namespace zerlin::platform
