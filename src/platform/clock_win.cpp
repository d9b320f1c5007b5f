/*
 * Converts a time to local calendar fields through the Windows C runtime.
 */
#include <time.h>

#include "platform/clock.h"

namespace zerlin::platform {

std::optional<std::tm> to_local(std::time_t t) {
  std::tm tm{};
  if (::localtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

}  // namespace zerlin::platform
