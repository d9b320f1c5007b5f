#pragma once
// The scan's search kernel, for tests, fuzzing and benchmarks that compare it with
// the plain search.
#include <string_view>

namespace zerlin::validation::scan_internal {

// First occurrence of `needle` (not empty) in [b, e), or nullptr.
const char* find_needle(const char* b, const char* e, std::string_view needle);
const char* find_needle_scalar(const char* b, const char* e, std::string_view needle);
// Which kernel find_needle uses here: "avx2" or "scalar".
const char* kernel();

}  // namespace zerlin::validation::scan_internal
