#include "base/program.h"

#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/testing.h"
#include "platform/host.h"
#include "platform/path.h"

namespace zerlin {
namespace {

struct Folder {
  std::string path;
  std::optional<std::string> fallback;  // why `path` is the working folder
};

Folder locate() {
  auto exe = platform::executable_folder();
  if (exe.ok()) return {*exe, std::nullopt};
  std::ostringstream why;
  why << exe.status();
  std::error_code ec;
  return {platform::from_path(std::filesystem::current_path(ec)), why.str()};
}

Folder& folder() {
  static Folder f = locate();
  return f;
}

}  // namespace

const std::string& program_folder() { return folder().path; }
std::optional<std::string> program_folder_fallback() { return folder().fallback; }
ScopedProgramFolderForTesting::ScopedProgramFolderForTesting(std::string f, std::optional<std::string> fallback) {
  Folder previous = std::exchange(folder(), Folder{std::move(f), std::move(fallback)});
  previous_path_ = std::move(previous.path);
  previous_fallback_ = std::move(previous.fallback);
}

ScopedProgramFolderForTesting::~ScopedProgramFolderForTesting() {
  folder() = Folder{std::move(previous_path_), std::move(previous_fallback_)};
}

}  // namespace zerlin
