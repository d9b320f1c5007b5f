#pragma once
// What a test may replace in the notifier. Each override is process-wide and lasts
// as long as its object; the destructor puts back what was there before.
#include <array>
#include <optional>

#include "notify/https.h"
#include "platform/testing.h"

namespace zerlin::notify {

// The HTTPS transport of every Bot API request (curl_get without one). `t` must
// outlive the object.
class ScopedTransportForTesting : platform::ScopedOverride<const Transport*> {
 public:
  explicit ScopedTransportForTesting(const Transport& t);
};

// No chat's sends or holds, from construction to destruction: one test's (or one
// case's) pacing never holds the next one's messages.
class ScopedFreshPacingForTesting {
 public:
  ScopedFreshPacingForTesting();
  ~ScopedFreshPacingForTesting();
  ScopedFreshPacingForTesting(const ScopedFreshPacingForTesting&) = delete;
  ScopedFreshPacingForTesting& operator=(const ScopedFreshPacingForTesting&) = delete;
};

namespace fernet {
// The IV of every token made, in place of a random one: for the published vectors.
class ScopedFernetIvForTesting : platform::ScopedOverride<std::optional<std::array<unsigned char, 16>>> {
 public:
  explicit ScopedFernetIvForTesting(const std::array<unsigned char, 16>& iv);
};
}  // namespace fernet

}  // namespace zerlin::notify
