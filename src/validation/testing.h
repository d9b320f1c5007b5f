#pragma once
// What a test may replace in validation: what the checks ask of other rooms.
#include <functional>
#include <optional>
#include <string>

namespace zerlin::validation {

struct Outside {
  std::function<std::optional<std::string>(const std::string& target_folder_path)> get_user_appdata{};
  // True when the notice was delivered or kept for a later round.
  std::function<bool(const std::string& message)> send_tg_message{};
};

// The functions the checks call, for the life of the object: the members of
// `replacement` that are set, and for the others the ones installed before (in the
// end host identification's folder search and the notifier). The destructor puts
// back what was installed before.
class ScopedOutsideForTesting {
 public:
  explicit ScopedOutsideForTesting(Outside replacement);
  ~ScopedOutsideForTesting();
  ScopedOutsideForTesting(const ScopedOutsideForTesting&) = delete;
  ScopedOutsideForTesting& operator=(const ScopedOutsideForTesting&) = delete;

 private:
  Outside installed_;
  const Outside* previous_;
};

}  // namespace zerlin::validation
