#pragma once
// UTF-8 <-> wchar_t text at the driver boundary. wchar_t holds UTF-16 on Windows
// and UTF-32 elsewhere; both are handled here without system calls.
#include <stdexcept>
#include <string>
#include <string_view>

namespace zerlin::collector {

class TextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws TextError for bytes that are not UTF-8.
std::wstring to_wide(std::string_view utf8);
// Throws TextError for an unpaired surrogate or a value beyond U+10FFFF.
std::string from_wide(std::wstring_view wide);

}  // namespace zerlin::collector
