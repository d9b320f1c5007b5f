#pragma once
// What every fuzz target shares: one temporary program folder per process, the
// loggers set up in it at CRITICAL (so that nothing piles up in memory), and small
// file helpers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zerlin::fuzz {

// The program folder of this process (made, set as the logic's program folder and
// given logs on the first call).
const std::string& program_folder();

// `rel` (with '/') below the program folder.
std::string path(const std::string& rel);

// Replaces the file at the absolute `file` with `bytes` (parents made).
void write_file(const std::string& file, std::string_view bytes);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zerlin::fuzz
