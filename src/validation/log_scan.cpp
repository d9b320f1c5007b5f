#include "validation/log_scan.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/shared_file.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define ZERLIN_SCAN_AVX2 1
#endif

namespace zerlin::validation {

// ---------------------------------------------------------------- the pattern

std::string escape_literal(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (word || c >= 0x80) {
      out += static_cast<char>(c);  // letters, digits and every byte of a non-ASCII character stand for themselves
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x{";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += '}';
    } else {
      out += '\\';  // a backslash before any other ASCII character makes it literal
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct LinePattern::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  ~Impl() {
    if (data) pcre2_match_data_free(data);
    if (code) pcre2_code_free(code);
  }
};

namespace {
std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "PCRE2 error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}
}  // namespace

LinePattern::LinePattern(std::string_view serial_key, std::string_view fn_key) : impl_(std::make_unique<Impl>()) {
  source_ = escape_literal(serial_key) + "(\\d+),.*?" + escape_literal(fn_key) + "(\\d+)\\b";
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(), PCRE2_UTF | PCRE2_UCP,
                              &err, &offset, nullptr);
  if (!impl_->code) throw std::runtime_error("the log line pattern cannot be built: " + pcre2_message(err));
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // interpreted when JIT is not available
  impl_->data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!impl_->data) throw std::bad_alloc();
}

LinePattern::~LinePattern() = default;

std::optional<LineMatch> LinePattern::match(std::string_view line) const {
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, PCRE2_NO_UTF_CHECK,
                       impl_->data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw ScanError("the log line pattern failed on a line: " + pcre2_message(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->data);
  return LineMatch{std::string(line.substr(ov[2], ov[3] - ov[2])), std::string(line.substr(ov[4], ov[5] - ov[4]))};
}

// ---------------------------------------------------------------- kernels

namespace detail {

bool utf8_valid_scalar(const char* s, std::size_t n) {
  auto p = reinterpret_cast<const unsigned char*>(s);
  const auto* e = p + n;
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < e) {
    if (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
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

const char* find_needle_scalar(const char* b, const char* e, std::string_view needle) {
  std::string_view hay(b, static_cast<std::size_t>(e - b));
  auto at = hay.find(needle);
  return at == std::string_view::npos ? nullptr : b + at;
}

#ifdef ZERLIN_SCAN_AVX2
namespace {

// UTF-8 validation 32 bytes at a time by looking up, for each byte and the one
// before it, which errors their high and low nibbles allow (the lookup method of
// Keiser and Lemire); multi-byte lengths are checked from the 2 and 3 bytes before.
constexpr std::uint8_t TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                       SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6, OVERLONG_4 = 1 << 6,
                       TWO_CONTS = 1 << 7, CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

#define ZERLIN_T16(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p)                                            \
  _mm256_setr_epi8(char(a), char(b), char(c), char(d), char(e), char(f), char(g), char(h), char(i), char(j), \
                   char(k), char(l), char(m), char(n), char(o), char(p), char(a), char(b), char(c), char(d),  \
                   char(e), char(f), char(g), char(h), char(i), char(j), char(k), char(l), char(m), char(n),  \
                   char(o), char(p))

struct Utf8State {
  __m256i error, prev_input, prev_incomplete;
};

__attribute__((target("avx2"))) inline __m256i shr4(__m256i x) {
  return _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
}

template <int N>
__attribute__((target("avx2"))) inline __m256i prev_bytes(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline void utf8_step(Utf8State& st, __m256i input) {
  if (_mm256_movemask_epi8(input) == 0) {
    st.error = _mm256_or_si256(st.error, st.prev_incomplete);
  } else {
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
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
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

__attribute__((target("avx2"))) bool utf8_valid_avx2(const char* s, std::size_t n) {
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
    alignas(32) char tail[32] = {};
    std::memcpy(tail, s + i, n - i);
    utf8_step(st, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  utf8_step(st, _mm256_setzero_si256());  // a sequence cut off at the end
  return _mm256_testz_si256(st.error, st.error) != 0;
}

// Candidates where the needle's first and last bytes both fit, then a compare.
__attribute__((target("avx2"))) const char* find_needle_avx2(const char* b, const char* e, std::string_view nd) {
  const std::size_t k = nd.size();
  const std::size_t n = static_cast<std::size_t>(e - b);
  if (k == 1) return static_cast<const char*>(std::memchr(b, nd[0], n));
  if (n < k) return nullptr;
  const __m256i first = _mm256_set1_epi8(nd[0]);
  const __m256i last = _mm256_set1_epi8(nd[k - 1]);
  std::size_t i = 0;
  for (; i + k - 1 + 32 <= n; i += 32) {
    const __m256i bf = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i bl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + k - 1));
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(first, bf), _mm256_cmpeq_epi8(last, bl))));
    while (mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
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

bool utf8_valid(const char* p, std::size_t n) {
#ifdef ZERLIN_SCAN_AVX2
  if (has_avx2()) return utf8_valid_avx2(p, n);
#endif
  return utf8_valid_scalar(p, n);
}

const char* find_needle(const char* b, const char* e, std::string_view needle) {
#ifdef ZERLIN_SCAN_AVX2
  if (has_avx2()) return find_needle_avx2(b, e, needle);
#endif
  return find_needle_scalar(b, e, needle);
}

const char* scan_kernel() {
#ifdef ZERLIN_SCAN_AVX2
  if (has_avx2()) return "avx2";
#endif
  return "scalar";
}

}  // namespace detail

// ---------------------------------------------------------------- the scan

namespace {

// Where the bytes [0, n) end with a complete UTF-8 sequence: a lead byte among the
// last three whose sequence is not yet whole is cut off with what follows it.
std::size_t complete_prefix(const char* s, std::size_t n) {
  auto u = reinterpret_cast<const unsigned char*>(s);
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned c = u[n - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len > back ? n - back : n;
  }
  return n;
}

class LogScanner {
 public:
  LogScanner(const std::string& path, const ScanOptions& o) : path_(path), opt_(o) {
    if (opt_.block_size < 64) opt_.block_size = 64;
    if (opt_.max_line < opt_.block_size) opt_.max_line = opt_.block_size;
    std::string err = file_.open(path);
    if (!err.empty()) throw ScanError("the log cannot be opened: " + err);
    buf_.resize(opt_.block_size);
  }

  std::optional<std::string> run(const LinePattern& pattern, const std::string* needle, const std::string* serial) {
    std::size_t have = 0;  // the start of a line carried over from the last block
    bool in_long_line = false;
    for (;;) {
      if (have == buf_.size()) {  // one line fills the buffer
        if (buf_.size() < opt_.max_line) {
          buf_.resize(std::min(buf_.size() * 2, opt_.max_line));
        } else {
          // Longer than any line the cash server writes: checked, never matched.
          std::size_t cut = complete_prefix(buf_.data(), have);
          check_utf8(0, cut);
          std::memmove(buf_.data(), buf_.data() + cut, have - cut);
          offset_ += cut;
          have -= cut;
          in_long_line = true;
        }
      }
      std::string err;
      auto got = file_.read(buf_.data() + have, buf_.size() - have, &err);
      if (!got) throw ScanError("the log cannot be read: " + err + ": '" + path_ + "'");
      const bool eof = *got == 0;
      const std::size_t end = have + *got;
      std::size_t done = end;  // the bytes of complete lines
      if (!eof) {
        std::size_t i = end;
        while (i > have && buf_[i - 1] != '\n') --i;
        if (i == have) {  // no line end in what was read
          have = end;
          continue;
        }
        done = i;
      }
      std::size_t pos = 0;  // the start of the first line not yet given its UTF-8 check
      if (in_long_line) {
        auto* lf = static_cast<const char*>(std::memchr(buf_.data(), '\n', done));
        pos = lf ? static_cast<std::size_t>(lf - buf_.data()) + 1 : done;
        check_utf8(0, pos);
        in_long_line = lf == nullptr;
      }
      while (needle && pos < done) {
        const char* hit = detail::find_needle(buf_.data() + pos, buf_.data() + done, *needle);
        if (!hit) break;
        const char* base = buf_.data();
        std::size_t h = static_cast<std::size_t>(hit - base);
        std::size_t start = h;
        while (start > pos && base[start - 1] != '\n') --start;
        auto* lf = static_cast<const char*>(std::memchr(hit, '\n', done - h));
        std::size_t line_end = lf ? static_cast<std::size_t>(lf - base) : done;
        check_utf8(pos, line_end);
        std::string_view line(base + start, line_end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto m = pattern.match(line); m && m->serial == *serial) return std::move(m->fn);
        pos = lf ? line_end + 1 : done;
      }
      check_utf8(pos, done);
      if (eof) return std::nullopt;
      std::memmove(buf_.data(), buf_.data() + done, end - done);
      offset_ += done;
      have = end - done;
    }
  }

 private:
  void check_utf8(std::size_t from, std::size_t to) {
    if (from >= to || detail::utf8_valid(buf_.data() + from, to - from)) return;
    // Rare: find where, for the message.
    std::size_t good = from;
    while (good < to) {
      std::size_t len = 1;
      while (len <= 4 && good + len <= to && !detail::utf8_valid_scalar(buf_.data() + good, len)) ++len;
      if (len > 4 || good + len > to) break;
      good += len;
    }
    throw ScanError("the log holds text that is not UTF-8 at byte " + std::to_string(offset_ + good) + ": '" +
                    path_ + "'");
  }

  std::string path_;
  ScanOptions opt_;
  platform::SharedFile file_;
  std::vector<char> buf_;
  std::uint64_t offset_ = 0;  // file position of buf_[0]
};

}  // namespace

std::optional<std::string> find_fn_in_log(const std::string& path, std::string_view serial_key,
                                          std::string_view fn_key, const std::optional<std::string>& serial,
                                          const ScanOptions& options) {
  LinePattern pattern(serial_key, fn_key);
  LogScanner scanner(path, options);
  // A deciding line holds the key, the serial and the comma right after them, in
  // one piece: only lines with that text are given to the pattern.
  std::optional<std::string> needle;
  if (serial) {
    needle = std::string(serial_key) + *serial + ",";
    if (needle->find('\n') != std::string::npos) needle.reset();  // can never lie within one line
  }
  return scanner.run(pattern, needle ? &*needle : nullptr, serial ? &*serial : nullptr);
}

}  // namespace zerlin::validation
