/*
 * Converts text between UTF-8 and wchar_t and decides whether bytes are well-formed UTF-8. The two
 * conversions work one code point at a time and throw TextError on the first malformed one, while
 * the validator only answers yes or no. The validator runs either a scalar loop or an AVX2 kernel,
 * the latter compiled for x86-64 with GCC or Clang and chosen at run time if the processor reports
 * AVX2. The AVX2 kernel carries state from block to block, so blocks must be fed in text order and
 * closed with a zero block. A rule changed in one kernel has to be changed in the other as well.
 */
#include "base/utf8.h"

#include <cstring>

#include "base/utf8_internal.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define ZERLIN_UTF8_AVX2 1
#endif

#include <cstdint>
#include <type_traits>

namespace zerlin {
namespace {

constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// Where wchar_t has 16 bits, a code point from 0x10000 up becomes two units: 0x1F600 less 0x10000
// is 0xF600, which gives 0xD83D and 0xDE00. The caller must have bounded cp at 0x10FFFF, or the
// first unit would leave the high surrogate range.
void append_wide(std::wstring& out, char32_t cp) {
  if (kUtf16 && cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<wchar_t>(cp);
  }
}

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

// The size of the code point picks the number of bytes, and each byte after the first carries six
// bits: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::wstring to_wide(std::string_view s) {
  std::wstring out;
  // Enough for the whole result, since no code point takes more wide units than it has UTF-8
  // bytes.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // A stray continuation byte or one from 0xF8 up gives length 0. C0, C1 and F5 to F7 still get
    // a length here and are refused by the range test on the decoded value.
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // The length is tested before the continuation bytes are read, which keeps s[i + k] inside the
    // view.
    if (len == 0 || i + len > s.size()) throw TextError("the text is not UTF-8 (byte " + std::to_string(i) + ")");
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) throw TextError("the text is not UTF-8 (byte " + std::to_string(i + k) + ")");
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest value that needs each length, indexed by len. C0 AF decodes to 0x2F, which is
    // below 0x80, so this overlong form is refused.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || is_surrogate(cp))
      throw TextError("the text is not UTF-8 (byte " + std::to_string(i) + ")");
    append_wide(out, cp);
    i += len;
  }
  return out;
}

std::string from_wide(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    // Going through the unsigned type makes a negative wchar_t a large number, which the range
    // test below refuses.
    auto cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w[i]));
    if (kUtf16 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
      auto lo = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w[i + 1]));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Reverses the split in append_wide: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra increment steps over the second unit.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    // A half without its partner keeps its surrogate value and is caught here.
    if (is_surrogate(cp) || cp > 0x10FFFF)
      throw TextError("the driver's text is not valid Unicode (code unit " + std::to_string(i) + ")");
    append_utf8(out, cp);
  }
  return out;
}

// ---------------------------------------------------------------- validation

namespace utf8_internal {

bool valid_scalar(const char* s, std::size_t n) {
  auto p = reinterpret_cast<const unsigned char*>(s);
  const auto* e = p + n;
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < e) {
    // Skips eight ASCII bytes at once. The mask looks at the top bit of every byte, so byte order
    // does not matter, and memcpy allows any alignment.
    if (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    // Below 0xC2 lie the continuation bytes and C0 and C1, which could only begin overlong forms;
    // from 0xF5 up the value would exceed U+10FFFF.
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c < 0xC2) {
      return false;
    } else if (c < 0xE0) {
      if (e - p < 2 || !cont(p[1])) return false;
      p += 2;
    } else if (c < 0xF0) {
      if (e - p < 3 || !cont(p[1]) || !cont(p[2])) return false;
      if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) return false;  // overlong, surrogate
      p += 3;
    } else if (c < 0xF5) {
      if (e - p < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return false;
      if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) return false;  // overlong, above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

#ifdef ZERLIN_UTF8_AVX2
namespace {


// UTF-8 validation 32 bytes at a time by looking up, for each byte and the one
// before it, which errors their high and low nibbles allow (the lookup method of
// Keiser and Lemire); multi-byte lengths are checked from the 2 and 3 bytes before.
constexpr std::uint8_t TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                       SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6, OVERLONG_4 = 1 << 6,
                       TWO_CONTS = 1 << 7, CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

// Repeats the 16 entries in both halves, because _mm256_shuffle_epi8 looks up within each 128-bit
// lane separately.
#define ZERLIN_T16(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p)                                            \
  _mm256_setr_epi8(char(a), char(b), char(c), char(d), char(e), char(f), char(g), char(h), char(i), char(j), \
                   char(k), char(l), char(m), char(n), char(o), char(p), char(a), char(b), char(c), char(d),  \
                   char(e), char(f), char(g), char(h), char(i), char(j), char(k), char(l), char(m), char(n),  \
                   char(o), char(p))

// What passes from one block to the next. Bits in error are only ever added, and prev_incomplete
// is nonzero if the last block ended inside a sequence.
struct Utf8State {
  __m256i error, prev_input, prev_incomplete;
};

// There is no shift for single bytes, so the mask removes the bits that the 16-bit shift brings in
// from the neighbouring byte.
__attribute__((target("avx2"))) inline __m256i shr4(__m256i x) {
  return _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
}

// Gives, for each position, the byte N places earlier. The permutation joins the upper half of
// prev to the lower half of input, because alignr also works per lane.
template <int N>
__attribute__((target("avx2"))) inline __m256i prev_bytes(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline void utf8_step(Utf8State& st, __m256i input) {
  // An ASCII block can only be wrong by following an unfinished sequence. A nonzero
  // prev_incomplete may stay afterwards, as the error is already recorded.
  if (_mm256_movemask_epi8(input) == 0) {
    st.error = _mm256_or_si256(st.error, st.prev_incomplete);
  } else {
    // The three tables list the errors still possible given the previous byte's high nibble, its
    // low nibble and the current byte's high nibble; an error counts if all three agree. For C0 80
    // only OVERLONG_2 survives.
    const __m256i b1h = ZERLIN_T16(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
                                   TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
                                   TOO_SHORT | OVERLONG_3 | SURROGATE,
                                   TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
    const __m256i b1l = ZERLIN_T16(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
                                   CARRY | TOO_LARGE, CARRY | TOO_LARGE | TOO_LARGE_1000,
                                   CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                                   CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                                   CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                                   CARRY | TOO_LARGE | TOO_LARGE_1000,
                                   CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE,
                                   CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000);
    // TOO_LARGE_1000 and OVERLONG_4 can share a bit because both need a second byte of 8x; the low
    // nibble of the lead tells them apart.
    const __m256i b2h = ZERLIN_T16(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                                   TOO_SHORT,
                                   TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
                                   TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
                                   TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                                   TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT,
                                   TOO_SHORT, TOO_SHORT);
    const __m256i prev1 = prev_bytes<1>(input, st.prev_input);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(b1h, shr4(prev1)),
                         _mm256_shuffle_epi8(b1l, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(b2h, shr4(input)));
    const __m256i prev2 = prev_bytes<2>(input, st.prev_input);
    const __m256i prev3 = prev_bytes<3>(input, st.prev_input);
    // Saturating subtraction leaves the top bit set only for bytes from 0xE0 up here, and from
    // 0xF0 up in the next line.
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    // TWO_CONTS is the top bit, set for two continuation bytes in a row. The xor cancels it where
    // a longer sequence requires them, and raises it where a required one is missing.
    st.error = _mm256_or_si256(st.error, _mm256_xor_si256(must23, special));
    // A lead byte in the last three places that still needs its continuation bytes.
    const __m256i max_value = _mm256_setr_epi8(char(255), char(255), char(255), char(255), char(255), char(255),
                                               char(255), char(255), char(255), char(255), char(255), char(255),
                                               char(255), char(255), char(255), char(255), char(255), char(255),
                                               char(255), char(255), char(255), char(255), char(255), char(255),
                                               char(255), char(255), char(255), char(255), char(255), char(0xEF),
                                               char(0xDF), char(0xBF));
    st.prev_incomplete = _mm256_subs_epu8(input, max_value);
  }
  st.prev_input = input;
}

__attribute__((target("avx2"))) bool valid_avx2(const char* s, std::size_t n) {
  Utf8State st{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {  // 64 ASCII bytes
      st.error = _mm256_or_si256(st.error, st.prev_incomplete);
      st.prev_incomplete = _mm256_setzero_si256();
      st.prev_input = b;
      continue;
    }
    utf8_step(st, a);
    utf8_step(st, b);
  }
  for (; i + 32 <= n; i += 32) utf8_step(st, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
  if (i < n) {
    // Zero padding is ASCII, so it adds no error of its own but exposes a sequence cut off by the
    // end of the text.
    alignas(32) char tail[32] = {};
    std::memcpy(tail, s + i, n - i);
    utf8_step(st, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  utf8_step(st, _mm256_setzero_si256());  // a sequence cut off at the end
  return _mm256_testz_si256(st.error, st.error) != 0;
}

bool has_avx2() {
  // The processor is asked once, on the first call.
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace
#endif

// Has to make the same choice as is_valid_utf8, which it reports on.
const char* kernel() {
#ifdef ZERLIN_UTF8_AVX2
  if (has_avx2()) return "avx2";
#endif
  return "scalar";
}

}  // namespace utf8_internal

bool is_valid_utf8(std::string_view text) {
#ifdef ZERLIN_UTF8_AVX2
  if (utf8_internal::has_avx2()) return utf8_internal::valid_avx2(text.data(), text.size());
#endif
  return utf8_internal::valid_scalar(text.data(), text.size());
}

}  // namespace zerlin
