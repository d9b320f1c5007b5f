/*
 * Supplies the lookups with their view of the machine: a set of callables, platform objects and
 * folder names. sources() hands out the set a test installed through g_sources, else one built
 * from the platform. The file queries wrap std::filesystem.
 */
#include "host/sources.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/testing.h"
#include "platform/host.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/sessions.h"

namespace zerlin::host {
namespace fs = std::filesystem;

namespace {
const Sources* g_sources = nullptr;
}  // namespace

std::string join_under(const std::string& folder, std::string rel) {
  // Relative paths are written with backslashes; on other systems the separator differs.
  std::replace(rel.begin(), rel.end(), '\\', platform::path_separator());
  return platform::join_path(folder, rel);
}

FileQueries real_files() {
  FileQueries f;
  f.exists = [](const std::string& p) {
    std::error_code ec;
    // A failed query counts as absent instead of throwing.
    return fs::exists(platform::to_path(p), ec);
  };
  f.is_directory = [](const std::string& p) {
    std::error_code ec;
    return fs::is_directory(platform::to_path(p), ec);
  };
  f.list = [](const std::string& folder) {
    std::vector<std::string> names;
    // No error_code here: a folder that cannot be opened throws, and profile_with_target logs the
    // text.
    for (const auto& entry : fs::directory_iterator(platform::to_path(folder)))
      names.push_back(platform::from_path(entry.path().filename()));
    return names;
  };
  f.mtime = [](const std::string& p) {
    // file_clock's epoch varies by implementation; to_sys rebases the time to 1970 before it
    // becomes fractional seconds.
    auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(platform::to_path(p)));
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
  };
  return f;
}

Sources default_sources() {
  Sources s;
  s.host_name = [] { return platform::host_name(); };
  s.registry = &platform::system_registry();
  s.sessions = &platform::system_sessions();
  const platform::ProfilesLayout layout = platform::profiles_layout();
  s.profiles_root = layout.root;
  s.appdata_subpath = layout.appdata_subpath;
  s.files = real_files();
  return s;
}

const Sources& sources() {
  // Built on the first call, even under an override, then kept for later calls.
  static const Sources real = default_sources();
  return g_sources ? *g_sources : real;
}

ScopedSourcesForTesting::ScopedSourcesForTesting(const Sources& s) : ScopedOverride(g_sources, &s) {}

}  // namespace zerlin::host
