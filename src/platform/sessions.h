#pragma once
// Terminal Services sessions and the accounts of their users (Windows). Elsewhere
// there are no sessions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zerlin::platform {

struct Session {
  std::uint32_t id = 0;
  bool active = false;  // WTSActive
};

struct SessionList {
  std::vector<Session> sessions;  // in the system's order
  std::string error;              // non-empty: the enumeration failed
};

struct SessionUser {
  std::optional<std::string> account;  // without domain; nullopt: the session has no user token
  std::string error;                   // non-empty: the token or the account could not be read
};

class Sessions {
 public:
  virtual ~Sessions() = default;
  virtual SessionList enumerate() = 0;
  // The account name of the user of session `id` (the token is released again).
  virtual SessionUser user_of(std::uint32_t id) = 0;
};

Sessions& system_sessions();

}  // namespace zerlin::platform
