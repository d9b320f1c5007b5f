// The cash-server log scan with the default keys over any file, read in blocks of a
// size taken from the first input byte: every block size gives the same result as
// the default one. The SIMD kernels must agree with their scalar twins.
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

struct Outcome {
  bool failed = false;
  std::optional<std::string> fn;
  bool operator==(const Outcome&) const = default;
};

Outcome scan(const std::string& file, const std::optional<std::string>& serial, const ScanOptions& o) {
  try {
    return {false, validation::find_fn_in_log(file, "serialNumber=", "fnNumber=", serial, o)};
  } catch (const validation::ScanError&) {
    return {true, std::nullopt};
  }
}

// The digits after the first "serialNumber=" of the log, so that scans find something.
std::optional<std::string> first_serial(std::string_view log) {
  auto pos = log.find("serialNumber=");
  if (pos == std::string_view::npos) return std::string("123");
  pos += 13;
  auto end = pos;
  while (end < log.size() && log[end] >= '0' && log[end] <= '9') ++end;
  return std::string(log.substr(pos, end - pos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t block = 1 + data[0] % 64;
  const auto log = fuzz::as_text(data + 1, size - 1);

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
  const auto serial = first_serial(log);
  const Outcome whole = scan(file, serial, {});
  ScanOptions small;
  small.block_size = block;
  if (!(scan(file, serial, small) == whole)) std::abort();
  (void)scan(file, std::nullopt, small);
  return 0;
}
