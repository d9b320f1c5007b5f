/*
 * Writes a small script that leaves a marker file when launched, and polls for that marker from
 * the test.
 */
#include "support/launch_probe.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/path.h"
#include "support/program_folder.h"

namespace zerlin::test {

void write_probe_script(const std::string& script_path, const std::string& marker_name) {
  auto p = platform::to_path(script_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
#ifdef _WIN32
  // The result goes to a .tmp name first and is then moved, so the marker is not seen half
  // written. This form records 0 for an empty first argument, otherwise 1.
  out << "@echo off\r\nif \"%~1\"==\"\" (>\"" << marker_name << ".tmp\" echo 0) else (>\"" << marker_name
      << ".tmp\" echo 1)\r\nmove /y \"" << marker_name << ".tmp\" \"" << marker_name << "\" >nul\r\n";
#else
  out << "echo $# > '" << marker_name << ".tmp'; mv '" << marker_name << ".tmp' '" << marker_name << "'\n";
#endif
}

std::string wait_for_marker(const std::string& marker_path) {
  auto p = platform::to_path(marker_path);
  // 200 rounds of 50 ms give about 10 seconds before the empty result.
  for (int i = 0; i < 200; ++i) {
    // The marker may show up before its content (a move can be a copy under Wine).
    if (std::filesystem::exists(p)) {
      std::string s = slurp(p);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
      if (!s.empty()) return s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace zerlin::test
