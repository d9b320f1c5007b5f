// The unit tests' entry. The executable also serves the driver host's internal
// command, as the service's does, so that the tests start the host from themselves.
// With ZERLIN_TEST_HOST_DIES_AT=N the host is killed at its Nth message (each
// request read and each reply written counts one, from 0), the way a driver that
// brings its process down mid-call would end it. Only the first host of a test
// dies: it leaves the file named by ZERLIN_TEST_HOST_DIED behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "collector/driver_host.h"
#include "collector/driver_protocol.h"
#include "platform/child_process.h"
#include "platform/host.h"

namespace {
namespace protocol = zerlin::collector::protocol;

[[noreturn]] void die() {
  if (const char* marker = std::getenv("ZERLIN_TEST_HOST_DIED")) std::ofstream(marker) << "died\n";
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  zerlin::platform::quick_exit_process(9);
}

[[noreturn]] void run_host_out_of_protocol(const std::vector<std::string>& args, const std::string& hex) {
  auto channel = zerlin::platform::ChildChannel::from_argument(args[2]);
  if (!channel) zerlin::platform::quick_exit_process(2);
  protocol::Writer hello;
  hello.u32(zerlin::platform::current_process_id());
  std::string answer;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) answer += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string header(protocol::kHeaderSize, '\0');
  if (channel->write_all(protocol::frame(protocol::FrameType::hello, hello.payload())) &&
      channel->read_exact(header.data(), header.size())) {
    const auto h = protocol::parse_header(header);
    std::string payload(h.length, '\0');
    if (channel->read_exact(payload.data(), payload.size()) && channel->write_all(answer)) {
      char byte;
      while (channel->read_exact(&byte, 1)) {
      }
    }
  }
  zerlin::platform::quick_exit_process(0);
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = zerlin::platform::command_line_args(argc, argv);
  if (zerlin::collector::is_driver_host_command(args)) {
    if (const char* hex = std::getenv("ZERLIN_TEST_HOST_ANSWERS")) run_host_out_of_protocol(args, hex);
    const char* n = std::getenv("ZERLIN_TEST_HOST_DIES_AT");
    const char* marker = std::getenv("ZERLIN_TEST_HOST_DIED");
    if (n && marker && !std::ifstream(marker)) {
      const long dies_at = std::atol(n);
      zerlin::collector::run_driver_host(args, [dies_at](long message) {
        if (message == dies_at) die();
      });
    }
    zerlin::collector::run_driver_host(args);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
