#pragma once
// UTF-8 text: the one validator, and the conversion to and from wchar_t at the
// driver boundary (UTF-16 on Windows, UTF-32 elsewhere), without system calls.
#include <string>
#include <string_view>

#include "logging/failure.h"

namespace zerlin {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF). Vectorised where the processor allows.
bool is_valid_utf8(std::string_view text);

// Text that is not UTF-8 (or not valid Unicode): a ValueError in the log.
class TextError : public logging::KindedError {
 public:
  explicit TextError(const std::string& what) : KindedError(logging::FailureKind::value_error, what) {}
};

// Appends the UTF-8 form of a code point (at most U+10FFFF; a surrogate is the
// caller's to refuse).
void append_utf8(std::string& out, char32_t code_point);

// Throws TextError for bytes that are not UTF-8.
std::wstring to_wide(std::string_view utf8);
// Throws TextError for an unpaired surrogate or a value beyond U+10FFFF.
std::string from_wide(std::wstring_view wide);

}  // namespace zerlin
