#include "platform/fs.h"

#include <vector>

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

namespace {

std::string remove_below(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return "cannot list '" + from_path(dir) + "': " + ec.message();
  for (const auto& e : entries) {
    auto st = fs::symlink_status(e, ec);
    if (ec) return "cannot read '" + from_path(e) + "': " + ec.message();
    if (st.type() == fs::file_type::directory) {
      if (std::string err = remove_below(e); !err.empty()) return err;
    }
    if (!fs::remove(e, ec) || ec) return "cannot delete '" + from_path(e) + "': " + ec.message();
  }
  return {};
}

}  // namespace

std::string remove_tree(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = to_path(path);
  auto st = fs::symlink_status(p, ec);
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return "cannot read '" + path + "': " + ec.message();
  if (st.type() == fs::file_type::directory) {
    if (std::string err = remove_below(p); !err.empty()) return err;
  }
  if (!fs::remove(p, ec) || ec) return "cannot delete '" + path + "': " + ec.message();
  return {};
}

}  // namespace zerlin::platform
