/*
 * Lists the serial ports, picks those whose description names ATOL and numbers them port1, port2
 * and so on; it also formats the local time. The port functions form a chain, from
 * get_atol_port_dict through get_list_atol down to get_com_ports. Failures are logged and become
 * nullopt instead of leaving as exceptions.
 */
#include "collector/comautodetect.h"

#include <cstdio>
#include <stdexcept>

#include "logging/logger.h"
#include "platform/clock.h"

namespace zerlin::collector {
using logging::logger_zerlin;

namespace {
std::function<std::vector<platform::SerialPort>()>& port_source() {
  static std::function<std::vector<platform::SerialPort>()> source;
  return source;
}
}  // namespace

std::optional<std::string> current_time() {
  try {
    auto t = std::chrono::system_clock::to_time_t(platform::clock().now());
    auto tm = platform::to_local(t);
    if (!tm) throw std::runtime_error("the local time cannot be read");
    char buf[64];
    // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 prints as 2024-01.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                  tm->tm_hour, tm->tm_min, tm->tm_sec);
    return std::string(buf);
  } catch (...) {
    logger_zerlin().error("Не удалось получить текущее время", logging::current_failure());
    return std::nullopt;
  }
}

void set_serial_port_source(std::function<std::vector<platform::SerialPort>()> source) {
  port_source() = std::move(source);
}

std::optional<std::vector<platform::SerialPort>> get_com_ports() {
  try {
    // The first call fetches the stored function, the second runs it; an empty function tests as
    // false, which selects the system's list.
    return port_source() ? port_source()() : platform::list_serial_ports();
  } catch (...) {
    logger_zerlin().error("Не удалось получить список COM-портов", logging::current_failure());
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> get_list_atol() {
  try {
    std::vector<std::string> names;
    // A listing that failed was already logged by get_com_ports and counts here as no ports.
    if (auto ports = get_com_ports()) {
      for (const auto& p : *ports)
        if (p.description.find("ATOL") != std::string::npos) names.push_back(p.device);
    }
    if (names.empty()) logger_zerlin().warning("COM-порты не найдены.");
    return names;
  } catch (...) {
    logger_zerlin().error("Не удалось получить список com-портов c 'ATOL' в названии", logging::current_failure());
    return std::nullopt;
  }
}

std::optional<PortMap> get_atol_port_dict() {
  try {
    auto names = get_list_atol();
    if (!names) throw std::runtime_error("there is no list of ATOL ports");
    PortMap map;
    // The number is the position in the list, not a property of the port: COM3 and COM7 become
    // port1 and port2.
    for (size_t i = 0; i < names->size(); ++i) map.emplace_back("port" + std::to_string(i + 1), (*names)[i]);
    return map;
  } catch (...) {
    logger_zerlin().error("Не удалось создать словарь со списком com-портов", logging::current_failure());
    return std::nullopt;
  }
}

}  // namespace zerlin::collector
