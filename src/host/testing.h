#pragma once
// What a test may replace in host identification.
#include "host/sources.h"
#include "platform/testing.h"

namespace zerlin::host {

// Every lookup reads `s` (fakes and fixture folders) instead of the machine for the
// life of the object; the destructor puts back what was installed before. `s` must
// outlive the object.
class ScopedSourcesForTesting : platform::ScopedOverride<const Sources*> {
 public:
  explicit ScopedSourcesForTesting(const Sources& s);
};

}  // namespace zerlin::host
