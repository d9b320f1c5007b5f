#pragma once
// The service's stop event: auto-reset (a wait that finds it signalled resets it),
// created non-signalled, safe to signal from any thread.
#include <chrono>
#include <memory>

#include "platform/clock.h"

namespace zerlin::platform {

class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  void signal();
  // Blocks for at most `d`; signalled consumes the signal.
  [[nodiscard]] WaitResult wait_for(std::chrono::milliseconds d);
  // Consumes a pending signal without blocking; true when there was one.
  [[nodiscard]] bool try_consume();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zerlin::platform
