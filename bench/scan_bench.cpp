// The pieces of the cash-server log scan on an in-memory log, and the whole scan
// on a file in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf8.h"
#include "base/utf8_internal.h"
#include "validation/log_scan.h"
#include "validation/log_scan_internal.h"

namespace {
using namespace zerlin;
using namespace zerlin::validation;

// Repeats a pair of lines until `bytes` is reached, so the result may run over by less than one
// pair. Serial and FN end in the same digit, so each serial has one FN: n = 7 gives 00106700000002
// with 9960440300123452.
std::string make_log(std::size_t bytes) {
  std::string text;
  unsigned n = 0;
  while (text.size() < bytes) {
    text += "2024-05-01 10:00:00,123 [12] INFO  AtolFiscalRegister - Статус ККТ получен: serialNumber=0010670000000" +
            std::to_string(n % 5) + ", model=АТОЛ 30Ф, fnNumber=996044030012345" + std::to_string(n % 5) +
            ", смена открыта, чеков " + std::to_string(n) + "\r\n";
    text += "2024-05-01 10:00:00,456 [12] DEBUG AtolFiscalRegister - Ответ ККТ: команда выполнена успешно\r\n";
    ++n;
  }
  return text;
}

const std::string& log_text() {
  // Built once, on the first call, and then shared. The benchmarks call this before their loops,
  // so building the 16 MiB is not timed.
  static const std::string text = make_log(16u << 20);
  return text;
}

void BM_Utf8Check(benchmark::State& state) {
  const auto& t = log_text();
  for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(std::string_view(t.data(), t.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  // Shows beside the result which kernel the check reports, for comparison with the scalar figure
  // below.
  state.SetLabel(utf8_internal::kernel());
}
BENCHMARK(BM_Utf8Check);

// Runs over the same bytes as BM_Utf8Check, so the two throughputs can be compared directly.
void BM_Utf8CheckScalar(benchmark::State& state) {
  const auto& t = log_text();
  for (auto _ : state) benchmark::DoNotOptimize(utf8_internal::valid_scalar(t.data(), t.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Utf8CheckScalar);

void BM_NeedleSearch(benchmark::State& state) {
  const auto& t = log_text();
  // This serial is not in the log, so each search runs to the end. Every status line is a near
  // miss: it agrees for 19 characters, up to "001067", and then has 0 where the needle has 9.
  const std::string needle = "serialNumber=00106799999999,";
  for (auto _ : state) benchmark::DoNotOptimize(scan_internal::find_needle(t.data(), t.data() + t.size(), needle));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_NeedleSearch);

void BM_LinePattern(benchmark::State& state) {
  // The pattern is built once, so the loop times matching alone, on a line that holds both keys.
  LinePattern p("serialNumber=", "fnNumber=");
  const std::string line =
      "2024-05-01 10:00:00,123 [12] INFO  AtolFiscalRegister - Статус ККТ получен: serialNumber=00106700000001, "
      "model=АТОЛ 30Ф, fnNumber=9960440300123451, смена открыта";
  for (auto _ : state) benchmark::DoNotOptimize(p.match(line));
}
BENCHMARK(BM_LinePattern);

void BM_ScanFile(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / "zerlin-scan-bench.log";
  {
    // The inner block closes the stream, so the whole log is in the file before the first scan
    // opens it.
    std::ofstream out(path, std::ios::binary);
    // The sought serial stands only in this last line, so each scan has to pass through the full
    // log first.
    out << log_text() << "serialNumber=00106799999999, fnNumber=1\n";
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(find_fn_in_log(path.string(), "serialNumber=", "fnNumber=", "00106799999999"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log_text().size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ScanFile)->Unit(benchmark::kMillisecond);

// The same bytes as one line that names the register first and its FN last: the
// FN key is searched for through all of it.
void BM_ScanOneLongLine(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / "zerlin-scan-bench-line.log";
  {
    std::string line = log_text();
    // Line breaks are replaced by spaces one for one, so the length stays that of the log and the
    // byte count below still holds.
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    // Index 7 is the "r" of the key, so each one becomes "fnNumbeR=" and no longer matches. The
    // next search can start at the same position because that key is gone, and the only true FN
    // key left is the one appended below.
    for (std::size_t at = 0; (at = line.find("fnNumber=", at)) != std::string::npos;) line[at + 7] = 'R';
    std::ofstream out(path, std::ios::binary);
    out << "serialNumber=00106799999999, " << line << "fnNumber=1\n";
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(find_fn_in_log(path.string(), "serialNumber=", "fnNumber=", "00106799999999"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log_text().size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ScanOneLongLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
