#include "platform/sessions.h"

namespace zerlin::platform {
namespace {

class NoSessions final : public Sessions {
 public:
  SessionList enumerate() override { return {}; }
  SessionUser user_of(std::uint32_t) override { return {}; }
};

}  // namespace

Sessions& system_sessions() {
  static NoSessions s;
  return s;
}

}  // namespace zerlin::platform
