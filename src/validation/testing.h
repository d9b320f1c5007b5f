#pragma once
// What a test may replace in validation: what the checks ask of other rooms.
#include <functional>
#include <optional>
#include <string>

namespace zerlin::validation {

struct Outside {
  std::function<std::optional<std::string>(const std::string& target_folder_path)> get_user_appdata;
  // True when the notice was delivered or kept for a later round.
  std::function<bool(const std::string& message)> send_tg_message;
};

// The functions the checks call: host identification's folder search and the
// notifier unless a test replaced them here.
Outside& outside_for_testing();
// Back to host identification and the notifier.
void reset_outside_for_testing();

}  // namespace zerlin::validation
