/*
 * Lists serial ports by walking class/tty under the sysfs root and keeping the entries with a
 * device link. Each link is resolved to its real folder, and the folders from there upwards are
 * searched for a USB product string. The root is one process-wide setting, with empty meaning
 * /sys, which the testing scope replaces and later restores.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include "platform/path.h"
#include "platform/serial_ports.h"
#include "platform/testing.h"

namespace zerlin::platform {
namespace fs = std::filesystem;

namespace {

std::string& sysfs_root() {
  static std::string root;
  return root;
}

std::string first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The product string of the USB device above `device` (the tty's device folder is a
// USB interface, or a child of one); empty for a port that is not on USB.
std::string usb_product(const fs::path& device, const fs::path& root) {
  std::error_code ec;
  for (fs::path p = device; !p.empty() && p != root && p != p.root_path(); p = p.parent_path()) {
    // The interface folder lacks these files: from .../1-2/1-2:1.0 the second step finds them in
    // 1-2.
    if (fs::is_regular_file(p / "idVendor", ec) && fs::is_regular_file(p / "product", ec))
      return first_line(p / "product");
    if (p.parent_path() == p) break;
  }
  return {};
}

}  // namespace

ScopedSerialPortsRootForTesting::ScopedSerialPortsRootForTesting(std::string root)
    : previous_(std::exchange(sysfs_root(), std::move(root))) {}
// Each scope puts back the root it found, so nested scopes must end in reverse order.
ScopedSerialPortsRootForTesting::~ScopedSerialPortsRootForTesting() { sysfs_root() = std::move(previous_); }

Result<std::vector<SerialPort>> list_serial_ports() {
  const fs::path root = to_path(sysfs_root().empty() ? std::string("/sys") : sysfs_root());
  const fs::path ttys = root / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(ttys, ec);
  if (ec) return status_from_error_code(ec, "cannot list '" + from_path(ttys) + "'");

  // The device folders are resolved too; compared with a root that still held links, the upward
  // search could miss its stopping point.
  const fs::path real_root = fs::weakly_canonical(root, ec);
  std::vector<SerialPort> ports;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return status_from_error_code(ec, "cannot list '" + from_path(ttys) + "'");
    const fs::path link = it->path() / "device";
    std::error_code lec;
    if (!fs::exists(link, lec)) continue;  // a virtual terminal, not a port
    fs::path device = fs::canonical(link, lec);
    // A port unplugged since the check above is left out instead of failing the whole list.
    if (lec) continue;
    std::string name = from_path(it->path().filename());
    ports.push_back({"/dev/" + name, usb_product(device, real_root)});
  }
  // Directory order is unspecified. The comparison is by text, so ttyUSB10 comes before ttyUSB2.
  std::sort(ports.begin(), ports.end(), [](const SerialPort& a, const SerialPort& b) { return a.device < b.device; });
  return ports;
}

}  // namespace zerlin::platform
