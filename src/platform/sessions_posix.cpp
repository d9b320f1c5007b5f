/*
 * Stands in for session access where there are no sessions: the list is empty and every id has no
 * user, both reported as success.
 */
#include "platform/sessions.h"

namespace zerlin::platform {
namespace {

class NoSessions final : public Sessions {
 public:
  Result<std::vector<Session>> enumerate() override { return std::vector<Session>{}; }
  Result<std::optional<std::string>> user_of(std::uint32_t) override { return std::optional<std::string>(); }
};

}  // namespace

Sessions& system_sessions() {
  static NoSessions s;
  return s;
}

}  // namespace zerlin::platform
