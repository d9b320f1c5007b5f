/*
 * Converts between UTF-8 text and filesystem paths, and applies the separator, absolute-path and
 * joining rules of a chosen style by looking at the text alone, never at the disk.
 */
#include "platform/path.h"

namespace zerlin::platform {

char path_separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

std::filesystem::path to_path(std::string_view utf8) {
  // The char8_t string makes the library read the bytes as UTF-8; plain char would mean the code
  // page on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

bool is_absolute_path(std::string_view p, PathStyle style) {
  if (style == PathStyle::posix) return !p.empty() && p.front() == '/';
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 3 && p[1] == ':' && slash(p[2])) return true;
  return p.size() >= 2 && slash(p[0]) && slash(p[1]);
}

std::string join_path(std::string_view a, std::string_view b, PathStyle style) {
  if (is_absolute_path(b, style)) return std::string(b);
  std::string out(a);
  out += path_separator(style);
  out += b;
  return out;
}

}  // namespace zerlin::platform
