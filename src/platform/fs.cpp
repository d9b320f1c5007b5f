#include "platform/fs.h"

#include <vector>

namespace zerlin::platform {

char path_separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

std::filesystem::path to_path(std::string_view utf8) {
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

namespace {

Status remove_below(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return status_from_error_code(ec, "cannot list '" + from_path(dir) + "'");
  for (const auto& e : entries) {
    auto st = fs::symlink_status(e, ec);
    if (ec) return status_from_error_code(ec, "cannot read '" + from_path(e) + "'");
    if (st.type() == fs::file_type::directory) {
      if (Status s = remove_below(e); !s.ok()) return s;
    }
    if (!fs::remove(e, ec) || ec) return status_from_error_code(ec, "cannot delete '" + from_path(e) + "'");
  }
  return {};
}

}  // namespace

Status remove_tree(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = to_path(path);
  auto st = fs::symlink_status(p, ec);
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return status_from_error_code(ec, "cannot read '" + path + "'");
  if (st.type() == fs::file_type::directory) {
    if (Status s = remove_below(p); !s.ok()) return s;
  }
  if (!fs::remove(p, ec) || ec) return status_from_error_code(ec, "cannot delete '" + path + "'");
  return {};
}

}  // namespace zerlin::platform
