#include "platform/fs.h"

namespace zerlin::platform {

std::filesystem::path to_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_path(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string join_path(std::string_view a, std::string_view b) {
  if (is_absolute_path(b)) return std::string(b);
  std::string out(a);
  out += path_separator();
  out += b;
  return out;
}

}  // namespace zerlin::platform
