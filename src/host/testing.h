#pragma once
// What a test may replace in host identification.
#include "host/sources.h"

namespace zerlin::host {

// Every lookup reads `s` (fakes and fixture folders) instead of the machine;
// nullptr restores the real sources. `s` must outlive its use.
void set_sources_for_testing(const Sources* s);

}  // namespace zerlin::host
