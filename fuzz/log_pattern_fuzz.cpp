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

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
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
