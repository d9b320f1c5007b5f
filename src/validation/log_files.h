#pragma once
// Finding the cash-server log to read: the log folder, the files whose names hold
// the mask, and the newest of them modified recently.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zerlin::validation {

// Where the cash-server logs of `logs_dir` lie: with "iiko" in the application data
// of the cash server's user (`user_found` false, and a path under "None", when there
// is none), else `logs_dir` taken from the program folder; an empty `logs_dir` gives
// the empty path, a folder that does not exist.
struct LogFolder {
  std::string path;
  bool user_found;
};
LogFolder log_folder_of(const std::string& logs_dir);

// The files of `folder` whose names contain `mask_name` and end with ".log", as
// full paths in the folder's order. Throws std::filesystem::filesystem_error.
std::vector<std::string> log_candidates(const std::string& folder, const std::string& mask_name);

// The newest of `candidates` modified strictly later than `now` (a timestamp text)
// less `trigger_days` days; the first of equals; nullopt when none is. Throws when a
// modification time cannot be read.
std::optional<std::string> newest_recent_log(const std::vector<std::string>& candidates, const std::string& now,
                                             std::int64_t trigger_days);

}  // namespace zerlin::validation
