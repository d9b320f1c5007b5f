#include "diagnose/sections.h"

#include <filesystem>

#include "collector/driver.h"
#include "collector/loading.h"
#include "platform/fs.h"

// The driver the collection would load.

namespace zerlin::diagnose {
namespace fs = std::filesystem;

namespace {

// The interface generation a version selects; nullopt (with the reason) when the
// collection could not use the version.
std::optional<std::string> generation_of(const std::string& version, std::string* why) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) {
    *why = "fewer than three parts: the collection would end at once";
    return std::nullopt;
  }
  for (const auto& p : parts)
    if (parts.size() != 4 || p.empty() || p.size() > 9 || p.find_first_not_of("0123456789") != std::string::npos) {
      *why = "not four whole numbers: the driver would fail to initialise";
      return std::nullopt;
    }
  return std::stol(parts[0]) == 10 && std::stol(parts[1]) >= 9 ? "10.9" : "10.8";
}

std::optional<std::string> version_of(const std::string& library, std::string* error) {
  try {
    auto handle = collector::Driver::create(library, collector::Generation::v10_8);
    return handle->version();  // the handle is destroyed here
  } catch (const std::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

void driver(Report& r) {
  const std::string priority = collector::priority_library_path();
  std::error_code ec;
  const bool has_priority = fs::is_regular_file(platform::to_path(priority), ec);
  const auto located = collector::installed_driver_location();
  const std::string installed = located.ok() ? *located : std::string();
  const std::string error = located.message();
  r.line("priority library: " + priority + (has_priority ? " (present: it is used)" : " (absent)"));
  r.line("installed driver: " + (installed.empty() ? "not located: " + error : installed));

  std::string installed_error;
  std::optional<std::string> installed_version;
  if (!installed.empty()) installed_version = version_of("", &installed_error);
  r.line("installed driver's version: " + installed_version.value_or("unreadable (" + (installed.empty() ? error : installed_error) + ")"));

  std::string used_error;
  const std::optional<std::string> version = has_priority ? version_of(priority, &used_error) : installed_version;
  if (!version) {
    if (has_priority) r.line("priority library's version: unreadable (" + used_error + ")");
    r.problem("no driver can be loaded");
    return;
  }
  std::string why;
  auto generation = generation_of(*version, &why);
  r.line("driver in use: " + (has_priority ? priority : installed) + ", version " + *version +
         (generation ? ", interface generation " + *generation : ""));
  if (!generation) r.problem("driver version " + *version + ": " + why);
}

}  // namespace zerlin::diagnose
