#pragma once
// What host identification reads from the machine, injectable so that every lookup
// runs against fakes and fixture folders in tests.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform {
class Registry;
class Sessions;
}  // namespace zerlin::platform

namespace zerlin::host {

// File-system queries on UTF-8 paths. `list` and `mtime` throw std::exception on
// failure (its text goes into the log).
struct FileQueries {
  std::function<bool(const std::string&)> exists;
  std::function<bool(const std::string&)> is_directory;
  std::function<std::vector<std::string>(const std::string&)> list;  // names, in the system's order
  std::function<double(const std::string&)> mtime;                    // seconds since 1970, with fraction
};

struct Sources {
  std::function<platform::Result<std::string>()> host_name;
  platform::Registry* registry = nullptr;
  platform::Sessions* sessions = nullptr;
  std::string profiles_root;    // C:\Users
  std::string appdata_subpath;  // AppData\Roaming, relative to a profile folder
  FileQueries files;
};

// The real machine.
Sources default_sources();
FileQueries real_files();

// The sources the lookups use: the real machine unless a test installed others
// (host/testing.h).
const Sources& sources();

// `rel` (backslash-separated, as the lookups write their relative paths) below
// `folder`, with the system's separators.
std::string join_under(const std::string& folder, std::string rel);

}  // namespace zerlin::host
