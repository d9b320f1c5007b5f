#pragma once
// The child processes of this test process that are still there (running or not
// yet reaped), by process id: a test checks that nothing it started outlives it.
#include <cstdint>
#include <vector>

namespace zerlin::test {

std::vector<std::uint32_t> live_children();

}  // namespace zerlin::test
