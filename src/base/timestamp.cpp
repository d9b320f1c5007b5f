#include "base/timestamp.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "logging/logger.h"
#include "platform/clock.h"

namespace zerlin {
namespace {

constexpr std::int64_t kDay = 86400;

// `min`..`max` ASCII digits from `s` at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, int min, int max) {
  int v = 0, n = 0;
  while (n < max && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < min) return std::nullopt;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::optional<std::int64_t> parse_timestamp(std::string_view s) {
  std::size_t pos = 0;
  auto y = digits(s, pos, 4, 4);
  if (!y || !expect(s, pos, '-')) return std::nullopt;
  auto mo = digits(s, pos, 1, 2);
  if (!mo || !expect(s, pos, '-')) return std::nullopt;
  auto d = digits(s, pos, 1, 2);
  if (!d || !expect(s, pos, ' ')) return std::nullopt;
  auto h = digits(s, pos, 1, 2);
  if (!h || !expect(s, pos, ':')) return std::nullopt;
  auto mi = digits(s, pos, 1, 2);
  if (!mi || !expect(s, pos, ':')) return std::nullopt;
  auto se = digits(s, pos, 1, 2);
  if (!se || pos != s.size()) return std::nullopt;
  if (*y < 1 || *mo < 1 || *mo > 12 || *d < 1 || static_cast<unsigned>(*d) > days_in_month(*y, *mo) || *h > 23 ||
      *mi > 59 || *se > 59)
    return std::nullopt;
  return days_from_civil(*y, *mo, *d) * kDay + *h * 3600 + *mi * 60 + *se;
}

std::string format_timestamp(std::int64_t t) {
  std::int64_t days = floor_div(t, kDay);
  std::int64_t sod = t - days * kDay;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(y), m, d,
                static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  return buf;
}

std::int64_t day_difference(std::string_view a, std::string_view b) {
  auto ta = parse_timestamp(a);
  if (!ta) throw std::invalid_argument("time data '" + std::string(a) + "' does not match format '%Y-%m-%d %H:%M:%S'");
  auto tb = parse_timestamp(b);
  if (!tb) throw std::invalid_argument("time data '" + std::string(b) + "' does not match format '%Y-%m-%d %H:%M:%S'");
  return floor_div(*tb - *ta, kDay);
}

std::optional<std::string> current_time() {
  auto t = std::chrono::system_clock::to_time_t(platform::clock().now());
  auto tm = platform::to_local(t);
  if (!tm) {
    logging::logger_zerlin().error("Не удалось получить текущее время",
                                   logging::failure(logging::FailureKind::runtime_error, "the local time cannot be read"));
    return std::nullopt;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                tm->tm_hour, tm->tm_min, tm->tm_sec);
  return std::string(buf);
}

}  // namespace zerlin
