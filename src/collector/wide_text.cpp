/*
 * Converts text between UTF-8 and wchar_t one code point at a time, refusing malformed input
 * instead of substituting characters. Each direction decodes and checks a code point, then passes
 * it to an append helper that does no checking of its own. The width of wchar_t decides whether
 * surrogate pairs are written and joined.
 */
#include "collector/wide_text.h"

#include <cstdint>
#include <type_traits>

namespace zerlin::collector {
namespace {

constexpr bool kUtf16 = sizeof(wchar_t) == 2;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_wide(std::wstring& out, char32_t cp) {
  // Example: U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its low ten bits
  // 0x200 give 0xDE00.
  if (kUtf16 && cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<wchar_t>(cp);
  }
}

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

std::wstring to_wide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an invalid
    // lead. Checking the length against the end here keeps the loop below inside the text.
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) throw TextError("the text is not UTF-8 (byte " + std::to_string(i) + ")");
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) throw TextError("the text is not UTF-8 (byte " + std::to_string(i + k) + ")");
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. It refuses overlong forms: C0
    // 80 decodes to 0, below the 0x80 that two bytes require.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || is_surrogate(cp))
      throw TextError("the text is not UTF-8 (byte " + std::to_string(i) + ")");
    append_wide(out, cp);
    i += len;
  }
  return out;
}

std::string from_wide(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    auto cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w[i]));
    // Only a high surrogate followed by a low one is joined, and the extra increment consumes the
    // second unit. An unpaired one stays in cp and is refused below.
    if (kUtf16 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
      auto lo = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w[i + 1]));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if (is_surrogate(cp) || cp > 0x10FFFF)
      throw TextError("the driver's text is not valid Unicode (code unit " + std::to_string(i) + ")");
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace zerlin::collector
