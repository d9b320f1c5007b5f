#include "collector/loading.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/program.h"
#include "collector/driver.h"
#include "collector/plan.h"
#include "logging/logger.h"
#include "platform/driver_location.h"
#include "platform/fs.h"

namespace zerlin::collector {
namespace fs = std::filesystem;
using logging::logger_zerlin;

namespace {

bool file_exists(const std::string& path) {
  try {
    std::error_code ec;
    fs::file_status st = fs::status(platform::to_path(path), ec);
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) throw fs::filesystem_error("status", platform::to_path(path), ec);
    return fs::is_regular_file(st);
  } catch (...) {
    logger_zerlin().error("Не удалось проверить наличие " + path, logging::current_failure());
    return false;
  }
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

// A decimal integer with an optional sign, blanks around it allowed.
long long version_number(const std::string& part) {
  size_t b = part.find_first_not_of(" \t\r\n\f\v");
  size_t e = part.find_last_not_of(" \t\r\n\f\v");
  std::string s = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
  size_t digits = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (s.size() == digits || s.size() - digits > 9 ||
      s.find_first_not_of("0123456789", digits) != std::string::npos)
    throw std::invalid_argument("'" + part + "' is not a version number");
  return std::stoll(s);
}

}  // namespace

std::string priority_library_path() { return platform::join_path(current_path(), platform::driver_library_name()); }

void get_atol_data() {
  const std::string fptr10_path = priority_library_path();
  std::unique_ptr<Driver> handle;
  std::optional<std::string> installed_version;
  try {
    if (file_exists(fptr10_path)) {
      logger_zerlin().info("Будет использоваться приоритетный файл библиотеки '" + fptr10_path + "'");
      try {
        auto installed = Driver::create("", Generation::v10_8);
        installed_version = installed->version();
      } catch (...) {
        logger_zerlin().error("Не удалось проверить версию установленного драйвера", logging::current_failure());
        installed_version = "Error";
      }
      handle = Driver::create(fptr10_path, Generation::v10_8);
    } else {
      handle = Driver::create("", Generation::v10_8);
      installed_version = handle->version();
    }

    const std::string driver_version = handle->version();
    logger_zerlin().info("Инициализирован драйвер версии " + driver_version);
    const std::vector<std::string> parts = split(driver_version, '.');
    if (parts.size() < 3) {
      logger_zerlin().info("Некорректный формат версии");
      return;
    }
    if (parts.size() != 4)
      throw std::invalid_argument("version '" + driver_version + "' does not have four parts");
    const long long major = version_number(parts[0]);
    const long long minor = version_number(parts[1]);
    version_number(parts[2]);
    version_number(parts[3]);
    if (major == 10 && minor >= 9) {
      handle.reset();
      handle = Driver::create(file_exists(fptr10_path) ? fptr10_path : "", Generation::v10_9);
    }
  } catch (...) {
    logger_zerlin().error("Не удалось инициализировать драйвер", logging::current_failure());
  }
  connection_plan(handle.get(), installed_version);
}

}  // namespace zerlin::collector
