// The log line pattern with any keys: the first input line is the serial-number key,
// the second the FN key, every further line is matched.
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "fuzz_support.h"
#include "validation/log_scan.h"

using namespace zerlin;

namespace {

std::string_view next_line(std::string_view& rest) {
  auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// The first code point of every run of ten decimal digits (general category Nd) in
// Unicode 14 and 15: with UCP the pattern's \d is any of them, not only 0-9.
constexpr char32_t kDigitZeros[] = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,
    0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0};

bool is_decimal_digit(char32_t c) {
  for (char32_t zero : kDigitZeros)
    if (c >= zero && c < zero + 10) return true;
  return false;
}

// A non-empty run of decimal digits; `s` is valid UTF-8 (a capture of a valid line).
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_decimal_digit(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto rest = fuzz::as_text(data, size);
  const std::string_view serial_key = next_line(rest);
  const std::string_view fn_key = next_line(rest);
  // Keys come from service.json, which holds UTF-8 text only.
  if (!is_valid_utf8(std::string_view(serial_key.data(), serial_key.size())) ||
      !is_valid_utf8(std::string_view(fn_key.data(), fn_key.size())))
    return 0;
  (void)validation::escape_literal(serial_key);
  validation::LinePattern pattern(serial_key, fn_key);
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (!is_valid_utf8(std::string_view(line.data(), line.size()))) continue;
    if (auto m = pattern.match(line)) {
      if (!all_digits(m->serial) || !all_digits(m->fn)) std::abort();
      if (line.find(std::string(serial_key) + m->serial + ",") == std::string_view::npos) std::abort();
      if (line.find(std::string(fn_key) + m->fn) == std::string_view::npos) std::abort();
    }
  }
  return 0;
}
