/*
 * Finds the first occurrence of a needle in the bytes from b up to e, returning null when there is
 * none. The AVX2 variant is compiled for that instruction set by attribute alone, so find_needle
 * asks the processor before entering it and otherwise takes the scalar search. Callers must pass a
 * non-empty needle, because the AVX2 path reads nd[0] unchecked.
 */
#include <cstdint>
#include <cstring>

#include "validation/log_scan_internal.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define ZERLIN_SCAN_AVX2 1
#endif

namespace zerlin::validation::scan_internal {

const char* find_needle_scalar(const char* b, const char* e, std::string_view needle) {
  std::string_view hay(b, static_cast<std::size_t>(e - b));
  auto at = hay.find(needle);
  return at == std::string_view::npos ? nullptr : b + at;
}

#ifdef ZERLIN_SCAN_AVX2
namespace {

// Candidates where the needle's first and last bytes both fit, then a compare.
__attribute__((target("avx2"))) const char* find_needle_avx2(const char* b, const char* e, std::string_view nd) {
  const std::size_t k = nd.size();
  const std::size_t n = static_cast<std::size_t>(e - b);
  if (k == 1) return static_cast<const char*>(std::memchr(b, nd[0], n));
  if (n < k) return nullptr;
  const __m256i first = _mm256_set1_epi8(nd[0]);
  const __m256i last = _mm256_set1_epi8(nd[k - 1]);
  std::size_t i = 0;
  // Both loads must stay inside the input: with k = 4 and n = 40, i = 0 reads up to byte 34, and i
  // = 32 fails the test, leaving 8 bytes to the scalar search.
  for (; i + k - 1 + 32 <= n; i += 32) {
    const __m256i bf = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i bl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + k - 1));
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(first, bf), _mm256_cmpeq_epi8(last, bl))));
    while (mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      // Lowest bit first gives the earliest match; k = 2 compares zero bytes and matches.
      if (std::memcmp(b + i + bit + 1, nd.data() + 1, k - 2) == 0) return b + i + bit;
      mask &= mask - 1;
    }
  }
  return find_needle_scalar(b + i, e, nd);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace
#endif

const char* find_needle(const char* b, const char* e, std::string_view needle) {
#ifdef ZERLIN_SCAN_AVX2
  if (has_avx2()) return find_needle_avx2(b, e, needle);
#endif
  return find_needle_scalar(b, e, needle);
}

const char* kernel() {
#ifdef ZERLIN_SCAN_AVX2
  if (has_avx2()) return "avx2";
#endif
  return "scalar";
}

}  // namespace zerlin::validation::scan_internal
