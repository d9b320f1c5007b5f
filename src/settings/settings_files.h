#pragma once
// The two settings files (names and default documents) and the one rule by which
// settings are read as integers.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/document.h"

namespace zerlin::settings {

inline constexpr const char* config_name = "service.json";
inline constexpr const char* connect_name = "connect.json";

// The default documents written when a file is missing or malformed.
const Document& service_data();
const Document& connect_data();

// The one rule for numeric settings: a whole number as itself, true/false as 1/0,
// a fraction cut toward zero, a text holding a signed decimal whole number (blanks
// around it allowed) as that number; anything else gives `fallback`.
std::int64_t to_int(const Document* value, std::int64_t fallback);

// The text part of that rule: a signed decimal whole number, blanks around it
// allowed; nullopt for anything else or a number beyond 64 bits.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// The member at `path` (each step an object member), or nullptr when a step is
// missing or not an object.
const Document* find_member(const Document& doc, std::initializer_list<std::string_view> path);

// to_int of the member at `path`.
std::int64_t setting_int(const Document& doc, std::initializer_list<std::string_view> path,
                         std::int64_t fallback);

// `v` in a narrower type: beyond its range, the nearest end of the range. A plain
// cast would keep the low bits (4294967297 days as 1).
template <std::integral T>
constexpr T clamped_to(std::int64_t v) {
  if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// setting_int for a setting held in a narrower type: clamped, never wrapped.
template <std::integral T>
T setting_int_as(const Document& doc, std::initializer_list<std::string_view> path, T fallback) {
  return clamped_to<T>(setting_int(doc, path, static_cast<std::int64_t>(fallback)));
}

}  // namespace zerlin::settings
