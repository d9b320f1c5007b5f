#pragma once
// UTF-8 text: the one validator, and the conversion to and from wchar_t at the
// driver boundary (UTF-16 on Windows, UTF-32 elsewhere), without system calls.
#include <stdexcept>
#include <string>
#include <string_view>

namespace zerlin {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF). Vectorised where the processor allows.
bool is_valid_utf8(std::string_view text);

class TextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws TextError for bytes that are not UTF-8.
std::wstring to_wide(std::string_view utf8);
// Throws TextError for an unpaired surrogate or a value beyond U+10FFFF.
std::string from_wide(std::wstring_view wide);

}  // namespace zerlin
