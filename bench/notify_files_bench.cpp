// Reads a large outbox and a large FN-warning state as the service does, and prints
// the time taken and the process's peak memory (Linux: VmHWM).
//   zerlin_notify_files_bench [entries]   (default 100000)
// The files are written beside the executable (its program folder) and removed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/program.h"
#include "notify/outbox.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "validation/fn_watch.h"

namespace {

long peak_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

template <class F>
double ms(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zerlin;
  const long n = argc > 1 ? std::stol(argv[1]) : 100000;
  const std::string outbox = platform::join_path(program_folder(), notify::outbox_name);
  const std::string state = platform::join_path(program_folder(), validation::fn_warnings_sent_name);
  {
    // A composed notice of about 300 bytes, as the FN watch writes them.
    const std::string text =
        "Срок действия ФН №7380440700123456 в ФР №00106712345678 заканчивается 2024-05-20 00:00:00, осталось 19 дн. "
        "Замените ФН до этой даты, иначе продажи остановятся.\\n\\nRMS: https://rms.example:443/resto\\nTV: 123456789"
        "\\nAD: 987654321\\nLM: None\\n";
    std::ofstream o(outbox, std::ios::binary);
    o << "{\r\n    \"notices\": [\r\n";
    for (long i = 0; i < n; ++i)
      o << (i ? ",\r\n" : "") << "        {\r\n            \"time\": \"2024-05-01 10:00:00\",\r\n            \"text\": \""
        << text << i << "\"\r\n        }";
    o << "\r\n    ]\r\n}";
    std::ofstream s(state, std::ios::binary);
    s << "{\r\n";
    for (long i = 0; i < n; ++i)
      s << (i ? ",\r\n" : "") << "    \"" << 100000000 + i
        << "\": {\r\n        \"expiry\": \"2024-05-01 10:00:00\",\r\n        \"ofd_timeout\": \"2024-05-01 10:00:00\"\r\n    }";
    s << "\r\n}";
  }
  const auto outbox_size = std::filesystem::file_size(outbox), state_size = std::filesystem::file_size(state);
  const long base = peak_kib();

  std::size_t kept = 0, dropped = 0;
  const double outbox_ms = ms([&] {
    auto f = notify::read_outbox_file(outbox);
    kept = f.notices.size();
    dropped = f.dropped;
  });
  const long after_outbox = peak_kib();
  // A fiscals register of ten registers, five of them in the state.
  std::set<std::string> registers;
  for (long i = 0; i < 5; ++i) registers.insert(std::to_string(100000000 + i * (n / 5)));
  for (long i = 0; i < 5; ++i) registers.insert("X" + std::to_string(i));
  std::size_t state_kept = 0;
  const double state_ms = ms([&] { state_kept = validation::read_fn_warnings_sent(registers).size(); });
  const long after_state = peak_kib();
  // One register of as many keys: other keys within a register must cost no more.
  {
    std::ofstream s(state, std::ios::binary | std::ios::trunc);
    s << "{\r\n    \"X0\": {\r\n";
    for (long i = 0; i < n; ++i) s << (i ? ",\r\n" : "") << "        \"k" << i << "\": \"2024-05-01 10:00:00\"";
    s << "\r\n    }\r\n}";
  }
  const auto keys_size = std::filesystem::file_size(state);
  const double keys_ms = ms([&] { validation::read_fn_warnings_sent(registers); });
  std::filesystem::remove(outbox);
  std::filesystem::remove(state);

  std::printf("outbox: %ld entries, %.1f MiB: read in %.0f ms, %zu kept, %zu dropped; peak %ld KiB (before %ld KiB)\n", n,
              outbox_size / 1048576.0, outbox_ms, kept, dropped, after_outbox, base);
  std::printf("FN-warning state: %ld registers, %.1f MiB: read in %.0f ms, %zu kept; peak %ld KiB\n", n,
              state_size / 1048576.0, state_ms, state_kept, after_state);
  std::printf("FN-warning state: one register of %ld keys, %.1f MiB: read in %.0f ms\n", n, keys_size / 1048576.0,
              keys_ms);
  return 0;
}
