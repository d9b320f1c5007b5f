#pragma once
// What a test may replace in the metrics room.

namespace zerlin::metrics {

// The facts as before any start, from construction to destruction: one test's
// counts never reach the next.
class ScopedFreshFactsForTesting {
 public:
  ScopedFreshFactsForTesting();
  ~ScopedFreshFactsForTesting();
  ScopedFreshFactsForTesting(const ScopedFreshFactsForTesting&) = delete;
  ScopedFreshFactsForTesting& operator=(const ScopedFreshFactsForTesting&) = delete;
};

}  // namespace zerlin::metrics
