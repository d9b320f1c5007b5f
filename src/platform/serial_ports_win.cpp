#include "platform/serial_ports.h"

#include "platform/testing.h"
#include "platform/win_support.h"
// after windows.h
#include <setupapi.h>

#include <vector>

namespace zerlin::platform {

namespace {

// The "Ports (COM & LPT)" device class.
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

struct DevInfoList {
  HDEVINFO h;
  ~DevInfoList() { ::SetupDiDestroyDeviceInfoList(h); }
};

std::wstring friendly_name(HDEVINFO set, SP_DEVINFO_DATA& dev) {
  DWORD type = 0;
  DWORD needed = 0;
  ::SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &needed);
  if (needed == 0) return {};
  // One character more than asked for: the stored text need not end with a NUL.
  std::vector<wchar_t> buf(needed / sizeof(wchar_t) + 1, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &dev, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(buf.data()),
                                           static_cast<DWORD>(buf.size() * sizeof(wchar_t)), nullptr))
    return {};
  return std::wstring(buf.data());
}

std::wstring port_name(HDEVINFO set, SP_DEVINFO_DATA& dev) {
  HKEY raw = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  // Failure is INVALID_HANDLE_VALUE, which must not be closed.
  if (raw == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) || raw == nullptr) return {};
  win::ScopedKey key(raw);
  // "COM256" at most; one character held back, so the text ends with a NUL even
  // when the stored one has none.
  wchar_t buf[256] = {};
  DWORD size = sizeof(buf) - sizeof(wchar_t);
  DWORD type = 0;
  if (::RegQueryValueExW(key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::wstring(buf);
}

}  // namespace

ScopedSerialPortsRootForTesting::ScopedSerialPortsRootForTesting(std::string) {}
ScopedSerialPortsRootForTesting::~ScopedSerialPortsRootForTesting() = default;

Result<std::vector<SerialPort>> list_serial_ports() {
  // DIGCF_PRESENT: only the ports plugged in now, not every port the machine once had.
  HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return win::last_error_status("SetupDiGetClassDevs");
  DevInfoList guard{set};

  std::vector<SerialPort> ports;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    if (!::SetupDiEnumDeviceInfo(set, i, &dev)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_NO_MORE_ITEMS) break;
      return win::status_from_win32(err, "SetupDiEnumDeviceInfo");
    }
    std::wstring name = port_name(set, dev);
    if (name.empty() || name.rfind(L"LPT", 0) == 0) continue;  // printer ports share the class
    ports.push_back({win::narrow(name), win::narrow(friendly_name(set, dev))});
  }
  return ports;
}

}  // namespace zerlin::platform
