#include "collector/loading.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/program.h"
#include "base/stop.h"
#include "collector/driver.h"
#include "collector/driver_host.h"
#include "collector/plan.h"
#include "logging/logger.h"
#include "platform/driver_location.h"
#include "platform/path.h"

namespace zerlin::collector {
namespace fs = std::filesystem;
using logging::logger_zerlin;

namespace {

bool file_exists(const std::string& path) {
  const fs::path p = platform::to_path(path);
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) {
    logger_zerlin().error("Не удалось проверить наличие " + path,
                          logging::failure_of(fs::filesystem_error("status", p, ec)));
    return false;
  }
  return fs::is_regular_file(st);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A version part as a number: its sign and its digits without leading zeros, so
// that parts of any length compare by value.
struct VersionNumber {
  bool negative = false;
  std::string digits;  // "0" for zero

  bool equals(unsigned n) const { return !negative && digits == std::to_string(n); }
  bool at_least(unsigned n) const {
    const std::string d = std::to_string(n);
    return !negative && (digits.size() != d.size() ? digits.size() > d.size() : digits >= d);
  }
};

// A decimal whole number with an optional sign, blanks around it allowed; nullopt
// for anything else.
std::optional<VersionNumber> version_number(const std::string& part) {
  size_t b = part.find_first_not_of(" \t\r\n\f\v");
  size_t e = part.find_last_not_of(" \t\r\n\f\v");
  std::string s = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
  size_t first = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (s.size() == first || s.find_first_not_of("0123456789", first) != std::string::npos) return std::nullopt;
  VersionNumber n;
  size_t nonzero = s.find_first_not_of('0', first);
  n.digits = nonzero == std::string::npos ? "0" : s.substr(nonzero);
  n.negative = first == 1 && s[0] == '-' && n.digits != "0";
  return n;
}

// Inside a catch block: a fault that is the stop passes on, whatever the step.
void rethrow_if_stopping() {
  try {
    throw;
  } catch (const DriverFault& fault) {
    if (fault.cause() == DriverFault::Cause::stopped) throw;
  } catch (...) {
  }
}

}  // namespace

VersionChoice choose_generation(const std::string& version) {
  VersionChoice c;
  const std::vector<std::string> parts = split(version, '.');
  if (parts.size() < 3) {
    c.verdict = VersionChoice::Verdict::too_few_parts;
    return c;
  }
  c.verdict = VersionChoice::Verdict::not_four_numbers;
  if (parts.size() != 4) {
    c.why = "version '" + version + "' does not have four parts";
    return c;
  }
  std::vector<VersionNumber> numbers;
  for (const auto& p : parts) {
    auto n = version_number(p);
    if (!n) {
      c.why = "'" + p + "' is not a version number";
      return c;
    }
    numbers.push_back(*n);
  }
  c.verdict = VersionChoice::Verdict::generation;
  c.generation = numbers[0].equals(10) && numbers[1].at_least(9) ? Generation::v10_9 : Generation::v10_8;
  return c;
}

std::string priority_library_path() { return platform::join_path(program_folder(), platform::driver_library_name()); }

namespace {

// libfptr_destroy of a handle the collection is done with; a fault there is the
// host's last word, reported like any other.
void destroy_reporting(Driver& d) {
  try {
    d.destroy();
  } catch (const DriverFault& fault) {
    report_driver_fault(fault);
  } catch (...) {
    // The instance was already gone with its host.
  }
}

}  // namespace

void get_atol_data() {
  const std::string fptr10_path = priority_library_path();
  // Every driver call of this collection goes to this host (and to a fresh one after a fault).
  auto host = std::make_shared<DriverHost>(driver_call_timeout());
  std::unique_ptr<Driver> handle;
  std::optional<std::string> installed_version;
  try {
    if (file_exists(fptr10_path)) {
      logger_zerlin().info("Будет использоваться приоритетный файл библиотеки '" + fptr10_path + "'");
      try {
        auto installed = Driver::create("", Generation::v10_8, host);
        installed_version = installed->version();
        destroy_reporting(*installed);
      } catch (...) {
        rethrow_if_stopping();
        logger_zerlin().error("Не удалось проверить версию установленного драйвера", logging::current_failure());
        installed_version = "Error";
      }
      handle = Driver::create(fptr10_path, Generation::v10_8, host);
    } else {
      handle = Driver::create("", Generation::v10_8, host);
      installed_version = handle->version();
    }

    const std::string driver_version = handle->version();
    logger_zerlin().info("Инициализирован драйвер версии " + driver_version);
    const VersionChoice choice = choose_generation(driver_version);
    if (choice.verdict == VersionChoice::Verdict::too_few_parts) {
      logger_zerlin().info("Некорректный формат версии");
      destroy_reporting(*handle);
      return;
    }
    if (choice.verdict == VersionChoice::Verdict::not_four_numbers) {
      // The plan goes on with the handle made for 10.8.
      logger_zerlin().error("Не удалось инициализировать драйвер",
                            logging::failure(logging::FailureKind::value_error, choice.why));
    } else if (choice.generation == Generation::v10_9) {
      destroy_reporting(*handle);
      handle.reset();
      handle = Driver::create(file_exists(fptr10_path) ? fptr10_path : "", Generation::v10_9, host);
    }
  } catch (const DriverFault& fault) {
    if (fault.cause() == DriverFault::Cause::stopped) {
      // Nothing more is begun; the stop gate names what was cut short.
      (void)stop_skips("опрос ККТ");
      return;
    }
    logger_zerlin().error("Не удалось инициализировать драйвер", logging::current_failure());
  } catch (...) {
    logger_zerlin().error("Не удалось инициализировать драйвер", logging::current_failure());
  }
  connection_plan(handle.get(), installed_version);
  if (handle) destroy_reporting(*handle);
}

}  // namespace zerlin::collector
