#include "host/xml_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace zerlin::host {
namespace {

// windows-1251 from 0x80 to 0xBF; 0 where the code page has no character (0x98).
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

[[noreturn]] void cannot_decode(const std::string& encoding, std::size_t offset) {
  throw TextError("the document is not valid " + encoding + " text (byte " + std::to_string(offset) + ")");
}

// A byte of windows-1251 at or above 0x80: the table, then А to я in order.
char32_t cp1251(unsigned char b) { return b >= 0xC0 ? 0x0410 + (b - 0xC0) : kCp1251High[b - 0x80]; }
// ISO-8859-1: one code point per byte.
char32_t latin1(unsigned char b) { return b; }

// A single-byte encoding: ASCII below 0x80, `high` (0: no character) above.
std::string decode_single_byte(std::string_view bytes, char32_t (*high)(unsigned char), const std::string& name) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    const char32_t cp = high(b);
    if (cp == 0) cannot_decode(name, i);
    append_utf8(out, cp);
  }
  return out;
}

// UTF-16 or UTF-32 code units of `width` bytes; every surrogate must be paired.
std::string decode_wide(std::string_view bytes, std::size_t width, bool big_endian, const std::string& name) {
  if (bytes.size() % width) cannot_decode(name, bytes.size() - bytes.size() % width);
  auto unit = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const auto b = static_cast<unsigned char>(bytes[at + (big_endian ? k : width - 1 - k)]);
      v = (v << 8) | b;
    }
    return v;
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += width) {
    std::uint32_t cp = unit(i);
    if (width == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 2 < bytes.size()) {
      const std::uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cannot_decode(name, i);
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The encoding named in the declaration at the start of an ASCII-compatible
// document (<?xml version="1.0" encoding="windows-1251"?>), lower case; nullopt
// without a declaration or without an encoding in it.
std::optional<std::string> declared_encoding(std::string_view text) {
  if (!starts_with(text, "<?xml")) return std::nullopt;
  const auto end = text.find("?>");
  std::string_view decl = text.substr(0, end);
  for (std::size_t at = decl.find("encoding"); at != std::string_view::npos; at = decl.find("encoding", at + 1)) {
    std::size_t p = at + 8;
    auto skip_blanks = [&] {
      while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
    };
    skip_blanks();
    if (p >= decl.size() || decl[p] != '=') continue;
    ++p;
    skip_blanks();
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) continue;
    const auto close = decl.find(decl[p], p + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return lower(decl.substr(p + 1, close - p - 1));
  }
  return std::nullopt;
}

std::string checked_utf8(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) {
    to_wide(bytes);  // throws, naming the first byte that is not UTF-8
    throw TextError("the document is not valid UTF-8 text");
  }
  return std::string(bytes);
}

}  // namespace

std::string xml_text_as_utf8(std::string_view bytes) {
  // A byte-order mark decides, whatever the declaration says (pugixml's order: UTF-32 first).
  if (starts_with(bytes, std::string_view("\x00\x00\xFE\xFF", 4))) return decode_wide(bytes.substr(4), 4, true, "UTF-32");
  if (starts_with(bytes, std::string_view("\xFF\xFE\x00\x00", 4))) return decode_wide(bytes.substr(4), 4, false, "UTF-32");
  if (starts_with(bytes, "\xFE\xFF")) return decode_wide(bytes.substr(2), 2, true, "UTF-16");
  if (starts_with(bytes, "\xFF\xFE")) return decode_wide(bytes.substr(2), 2, false, "UTF-16");
  if (starts_with(bytes, "\xEF\xBB\xBF")) return checked_utf8(bytes.substr(3));
  // Without a mark, a declaration in UTF-16 or UTF-32 shows by its zero bytes.
  if (starts_with(bytes, std::string_view("<\0\0\0?\0\0\0", 8))) return decode_wide(bytes, 4, false, "UTF-32");
  if (starts_with(bytes, std::string_view("\0\0\0<\0\0\0?", 8))) return decode_wide(bytes, 4, true, "UTF-32");
  if (starts_with(bytes, std::string_view("<\0?\0", 4))) return decode_wide(bytes, 2, false, "UTF-16");
  if (starts_with(bytes, std::string_view("\0<\0?", 4))) return decode_wide(bytes, 2, true, "UTF-16");

  const std::string encoding = declared_encoding(bytes).value_or("utf-8");
  if (encoding == "utf-8" || encoding == "utf8") return checked_utf8(bytes);
  if (encoding == "windows-1251" || encoding == "cp1251" || encoding == "x-cp1251")
    return decode_single_byte(bytes, cp1251, "windows-1251");
  if (encoding == "iso-8859-1" || encoding == "latin1" || encoding == "latin-1" || encoding == "iso_8859-1")
    return decode_single_byte(bytes, latin1, "ISO-8859-1");
  // US-ASCII, and an encoding not known here: the same text as long as every byte is ASCII.
  const auto high = std::find_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (high == bytes.end()) return std::string(bytes);
  if (encoding == "us-ascii" || encoding == "ascii") cannot_decode("US-ASCII", static_cast<std::size_t>(high - bytes.begin()));
  throw TextError("the document's encoding '" + encoding + "' is not one the service reads");
}

}  // namespace zerlin::host
