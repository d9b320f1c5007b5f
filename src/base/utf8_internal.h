#pragma once
// The validator's kernels, for tests, fuzzing and benchmarks that compare them.
#include <cstddef>

namespace zerlin::utf8_internal {

bool valid_scalar(const char* p, std::size_t n);
// Which kernel is_valid_utf8 uses here: "avx2" or "scalar".
const char* kernel();

}  // namespace zerlin::utf8_internal
