#include "collector/comautodetect.h"

#include <cstdio>
#include <stdexcept>

#include "logging/logger.h"
#include "platform/clock.h"

namespace zerlin::collector {

std::optional<std::string> current_time() {
  try {
    auto t = std::chrono::system_clock::to_time_t(platform::clock().now());
    auto tm = platform::to_local(t);
    if (!tm) throw std::runtime_error("the local time cannot be read");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                  tm->tm_hour, tm->tm_min, tm->tm_sec);
    return std::string(buf);
  } catch (...) {
    logging::logger_zerlin().error("Не удалось получить текущее время", logging::current_failure());
    return std::nullopt;
  }
}

}  // namespace zerlin::collector
