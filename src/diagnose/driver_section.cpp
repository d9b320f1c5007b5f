#include "diagnose/sections.h"

#include <filesystem>

#include <algorithm>
#include <chrono>
#include <memory>

#include "collector/driver.h"
#include "collector/driver_host.h"
#include "collector/loading.h"
#include "base/program.h"
#include "platform/driver_location.h"
#include "platform/path.h"

// The driver the collection would load.

namespace zerlin::diagnose {
namespace fs = std::filesystem;

namespace {

// The interface generation a version selects, as the collection chooses it; nullopt
// (with the reason) when the collection could not use the version.
std::optional<std::string> generation_of(const std::string& version, std::string* why) {
  const collector::VersionChoice c = collector::choose_generation(version);
  switch (c.verdict) {
    case collector::VersionChoice::Verdict::too_few_parts:
      *why = "fewer than three parts: the collection would end at once";
      return std::nullopt;
    case collector::VersionChoice::Verdict::not_four_numbers:
      *why = "not four whole numbers (" + c.why + "): the driver would fail to initialise";
      return std::nullopt;
    case collector::VersionChoice::Verdict::generation: break;
  }
  return c.generation == collector::Generation::v10_9 ? "10.9" : "10.8";
}

// A driver that hangs holds the report no longer than this.
constexpr std::chrono::seconds kLongestCall(30);

std::optional<std::string> version_of(const std::shared_ptr<collector::DriverHost>& host, const std::string& library,
                                      std::string* error) {
  try {
    auto handle = collector::Driver::create(library, collector::Generation::v10_8, host);
    return handle->version();  // the handle is destroyed here
  } catch (const std::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

// This build's bitness and the other's, as the packages are named.
constexpr bool kBuild64 = sizeof(void*) == 8;
const char* const kOwnBits = kBuild64 ? "64-bit" : "32-bit";
const char* const kOtherBits = kBuild64 ? "32-bit" : "64-bit";
const char* const kOtherArch = kBuild64 ? "x86" : "x64";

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
  // The registry names the driver of each bitness in its own view, and a program loads
  // only its own: a POS may have the driver of the other bitness alone.
  std::string other_build;
  if (installed.empty() && located.code() == platform::Errc::not_found) {
    if (auto other = platform::driver_path_for_other_build(); other.ok()) {
      other_build = std::string("zerlin-service-") + zerlin::version + "-" + kOtherArch + ".msi";
      r.line(std::string("installed driver for ") + kOtherBits + " programs: " + *other + " (the registry's " +
             kOtherBits + " view): this " + kOwnBits + " build cannot load it; " + other_build + " does");
    }
  }

  // Asked through a driver host, as the collection asks: a driver that crashes or
  // hangs there gives a line here, and the report goes on.
  auto host = std::make_shared<collector::DriverHost>(std::min(collector::driver_call_timeout(), kLongestCall));
  std::string installed_error;
  std::optional<std::string> installed_version;
  if (!installed.empty()) installed_version = version_of(host, "", &installed_error);
  r.line("installed driver's version: " + installed_version.value_or("unreadable (" + (installed.empty() ? error : installed_error) + ")"));

  std::string used_error;
  const std::optional<std::string> version = has_priority ? version_of(host, priority, &used_error) : installed_version;
  if (!version) {
    if (has_priority) r.line("priority library's version: unreadable (" + used_error + ")");
    r.problem(other_build.empty() ? std::string("no driver can be loaded")
                                  : "no driver can be loaded: the installed driver is for " + std::string(kOtherBits) +
                                        " programs; install " + other_build);
    return;
  }
  std::string why;
  auto generation = generation_of(*version, &why);
  r.line("driver in use: " + (has_priority ? priority : installed) + ", version " + *version +
         (generation ? ", interface generation " + *generation : ""));
  if (!generation) r.problem("driver version " + *version + ": " + why);
}

}  // namespace zerlin::diagnose
