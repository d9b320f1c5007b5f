#pragma once
// Terminal Services sessions and the accounts of their users (Windows). Elsewhere
// there are no sessions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform {

struct Session {
  std::uint32_t id = 0;
  bool active = false;  // WTSActive
};

class Sessions {
 public:
  virtual ~Sessions() = default;
  // Every session, in the system's order; a failure names the call that failed.
  virtual Result<std::vector<Session>> enumerate() = 0;
  // The account name (without domain) of the user of session `id`; nullopt when the
  // session has no user token. The token is released again.
  virtual Result<std::optional<std::string>> user_of(std::uint32_t id) = 0;
};

Sessions& system_sessions();

}  // namespace zerlin::platform
