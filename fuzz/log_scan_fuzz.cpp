// The cash-server log scan over any file. The first byte gives a block size, the
// second a bound on digits and a pair of keys; the rest is the log. Every block size
// gives the result of the default one, where each line lies whole in the buffer;
// where no digit run can reach the bound, that result is the line pattern's on each
// whole line. The SIMD kernels must agree with their scalar twins.
#include <cstdlib>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "base/utf8_internal.h"
#include "fuzz_support.h"
#include "validation/log_scan.h"
#include "validation/log_scan_internal.h"

using namespace zerlin;
using validation::ScanOptions;

namespace {

struct Keys {
  std::string_view serial, fn;
};
// The defaults, one-letter keys, keys that are digits themselves (their occurrences
// lie inside numbers), and an empty serial-number key.
constexpr Keys kKeys[] = {{"serialNumber=", "fnNumber="}, {"s", "f"}, {"1", "2"}, {"", "ж"}};

struct Outcome {
  bool failed = false;
  std::optional<std::string> fn;
  bool operator==(const Outcome&) const = default;
};

Outcome scan(const std::string& file, const Keys& keys, const std::optional<std::string>& serial,
             const ScanOptions& o) {
  try {
    return {false, validation::find_fn_in_log(file, keys.serial, keys.fn, serial, o)};
  } catch (const validation::ScanError&) {
    return {true, std::nullopt};
  }
}

// Line by line in memory: the first line whose match names `serial` decides; a line
// up to it that is not UTF-8 is a failure.
Outcome reference(std::string_view log, const Keys& keys, const std::string& serial) {
  const validation::LinePattern pattern(keys.serial, keys.fn);
  for (std::size_t from = 0; from <= log.size();) {
    const std::size_t lf = std::min(log.find('\n', from), log.size());
    std::string_view line = log.substr(from, lf - from);
    if (!is_valid_utf8(line)) return {true, std::nullopt};
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto m = pattern.match(line); m && m->serial == serial) return {false, m->fn};
    from = lf + 1;
  }
  return {};
}

// The longest run of bytes that could belong to digits (0-9 or any non-ASCII byte).
std::size_t longest_digit_run(std::string_view log) {
  std::size_t run = 0, longest = 0;
  for (char c : log) {
    run = (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The digits after the first serial-number key of the log, so that scans find something.
std::string first_serial(std::string_view log, std::string_view key) {
  std::size_t pos = key.empty() ? log.find_first_of("0123456789") : log.find(key);
  if (pos == std::string_view::npos) return "123";
  pos += key.size();
  auto end = pos;
  while (end < log.size() && log[end] >= '0' && log[end] <= '9') ++end;
  return std::string(log.substr(pos, end - pos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t block = 1 + data[0] % 64;
  const std::size_t max_digits = 1 + data[1] % 32;
  const Keys& keys = kKeys[data[1] / 32 % 4];
  const auto log = fuzz::as_text(data + 2, size - 2);

  if (is_valid_utf8(std::string_view(log.data(), log.size())) !=
      utf8_internal::valid_scalar(log.data(), log.size()))
    std::abort();
  for (std::string_view needle : {std::string_view("serialNumber="), std::string_view("\n"), log.substr(0, block)}) {
    if (needle.empty()) continue;
    if (validation::scan_internal::find_needle(log.data(), log.data() + log.size(), needle) !=
        validation::scan_internal::find_needle_scalar(log.data(), log.data() + log.size(), needle))
      std::abort();
  }

  const std::string file = fuzz::path("cash.log");
  fuzz::write_file(file, log);
  const std::string serial = first_serial(log, keys.serial);
  const std::size_t longest = longest_digit_run(log);
  const Outcome whole = scan(file, keys, serial, {});
  if (longest <= ScanOptions{}.max_digits && !(whole == reference(log, keys, serial))) std::abort();

  ScanOptions small;
  small.block_size = block;
  if (!(scan(file, keys, serial, small) == whole)) std::abort();
  // With a small bound, long lines and short ones alike.
  ScanOptions bounded;
  bounded.max_digits = max_digits;
  const Outcome bounded_whole = scan(file, keys, serial, bounded);
  if (longest <= max_digits && !(bounded_whole == whole)) std::abort();
  bounded.block_size = block;
  if (!(scan(file, keys, serial, bounded) == bounded_whole)) std::abort();

  (void)scan(file, keys, std::nullopt, small);
  return 0;
}
