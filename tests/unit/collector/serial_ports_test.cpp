// The Linux serial-port listing over a sysfs tree made in the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "collector/port_detection.h"
#include "platform/path.h"
#include "platform/serial_ports.h"
#include "platform/testing.h"
#include "support/program_folder.h"

namespace zerlin::test {
namespace {
namespace fs = std::filesystem;

#if !defined(_WIN32)
class CollectorSerialPortsTest : public ProgramFolderTest {
 protected:
  fs::path root() const { return platform::to_path(path("sys")); }
  // A tty whose device link points at `device` (relative to sys/devices).
  void tty(const std::string& name, const std::string& device) {
    fs::create_directories(root() / "devices" / device);
    fs::create_directories(root() / "class" / "tty" / name);
    fs::create_symlink(fs::path("../../../devices") / device, root() / "class" / "tty" / name / "device");
  }
  void usb_device(const std::string& dir, const std::string& product) {
    write_file("sys/devices/" + dir + "/idVendor", "2912\n");
    write_file("sys/devices/" + dir + "/product", product + "\n");
  }
};

TEST_F(CollectorSerialPortsTest, UsbProductStringIsTheDescription) {
  usb_device("pci0/usb1/1-1", "ATOL FPrint-22ПТК");
  tty("ttyACM0", "pci0/usb1/1-1/1-1:1.0");                  // the interface is the tty's device
  usb_device("pci0/usb1/1-2", "FT232R USB UART");
  tty("ttyUSB0", "pci0/usb1/1-2/1-2:1.0/ttyUSB0");          // a child of the interface
  tty("ttyS0", "platform/serial8250");                      // not on USB
  fs::create_directories(root() / "class" / "tty" / "tty1");  // a virtual terminal: no device
  platform::ScopedSerialPortsRootForTesting sys(path("sys"));

  auto listed = platform::list_serial_ports();

  ASSERT_TRUE(listed.ok()) << listed;
  const auto& ports = *listed;
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].description, "ATOL FPrint-22ПТК");
  EXPECT_EQ(ports[1].device, "/dev/ttyS0");
  EXPECT_EQ(ports[1].description, "");
  EXPECT_EQ(ports[2].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[2].description, "FT232R USB UART");

  // The collector keeps the ATOL one.
  EXPECT_EQ(collector::get_list_atol(), std::vector<std::string>{"/dev/ttyACM0"});
}

TEST_F(CollectorSerialPortsTest, MissingTreeIsAFailure) {
  platform::ScopedSerialPortsRootForTesting sys(path("no-sys"));
  auto listed = platform::list_serial_ports();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.code(), platform::Errc::not_found) << listed;
  EXPECT_NE(listed.message().find("no-sys"), std::string::npos) << listed;
}
#endif

}  // namespace
}  // namespace zerlin::test
