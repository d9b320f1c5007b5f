#include "validation/log_files.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "base/program.h"
#include "base/timestamp.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "validation/outside.h"

namespace zerlin::validation {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 86400;

// A file's last modification: for the newest-file choice the instant, for the
// recent-file rule the local wall-clock time, like the check's time.
struct Modified {
  std::chrono::system_clock::time_point at;
  std::int64_t wall_seconds;
  bool past_whole_second;
};

Modified modified(const std::string& file) {
  auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(platform::to_path(file)));
  auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys);
  auto secs = std::chrono::floor<std::chrono::seconds>(at);
  auto tm = platform::to_local(static_cast<std::time_t>(secs.time_since_epoch().count()));
  if (!tm) throw std::runtime_error("the modification time of '" + file + "' cannot be read");
  std::int64_t wall = days_from_civil(tm->tm_year + 1900, static_cast<unsigned>(tm->tm_mon + 1),
                                      static_cast<unsigned>(tm->tm_mday)) * kDay +
                      tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec;
  return {at, wall, at > secs};
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

LogFolder log_folder_of(const std::string& logs_dir) {
  // With "iiko" the logs lie in the cash server's user's application data; when no
  // such user is found the folder shows as "None" and does not exist.
  if (logs_dir == "iiko") {
    auto appdata = outside().get_user_appdata("iiko\\cashserver");
    return {platform::join_path(
                platform::join_path(platform::join_path(appdata.value_or("None"), "iiko"), "Cashserver"), "logs"),
            appdata.has_value()};
  }
  // An empty logs_dir names no folder (joined to the program folder it would name
  // that folder): the empty path, which does not exist.
  if (logs_dir.empty()) return {std::string(), true};
  return {platform::join_path(program_folder(), logs_dir), true};  // an absolute path stands alone
}

std::vector<std::string> log_candidates(const std::string& folder, const std::string& mask_name) {
  std::vector<std::string> candidates;
  for (const auto& item : fs::directory_iterator(platform::to_path(folder))) {
    std::string name = platform::from_path(item.path().filename());
    if (name.find(mask_name) != std::string::npos && ends_with(name, ".log"))
      candidates.push_back(platform::join_path(folder, name));
  }
  return candidates;
}

std::optional<std::string> newest_recent_log(const std::vector<std::string>& candidates, const std::string& now,
                                             std::int64_t trigger_days) {
  // Recent: modified strictly later than `now` less trigger_days.
  if (trigger_days > 999999999 || trigger_days < -999999999)
    throw std::overflow_error("trigger_days out of range: " + std::to_string(trigger_days));
  const auto now_wall = parse_timestamp(now);
  if (!now_wall) throw std::invalid_argument("'" + now + "' is not a timestamp");
  const std::int64_t threshold = *now_wall - trigger_days * kDay;
  // The newest of them; the first of equals.
  std::optional<std::pair<std::string, std::chrono::system_clock::time_point>> latest;
  for (const auto& c : candidates) {
    Modified m = modified(c);
    bool recent = m.wall_seconds > threshold || (m.wall_seconds == threshold && m.past_whole_second);
    if (recent && (!latest || m.at > latest->second)) latest.emplace(c, m.at);
  }
  if (!latest) return std::nullopt;
  return latest->first;
}

}  // namespace zerlin::validation
