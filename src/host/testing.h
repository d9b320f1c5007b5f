#pragma once
// What a test may replace in host identification.
#include "host/sources.h"

namespace zerlin::host {

// Every lookup reads `s` (fakes and fixture folders) instead of the machine for the
// life of the object; the destructor puts back what was installed before. `s` must
// outlive the object.
class ScopedSourcesForTesting {
 public:
  explicit ScopedSourcesForTesting(const Sources& s);
  ~ScopedSourcesForTesting();
  ScopedSourcesForTesting(const ScopedSourcesForTesting&) = delete;
  ScopedSourcesForTesting& operator=(const ScopedSourcesForTesting&) = delete;

 private:
  const Sources* previous_;
};

}  // namespace zerlin::host
