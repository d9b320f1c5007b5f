#pragma once
// The driver host: a child process (this executable, started with the internal
// command `driver-host`) that loads the vendor's driver and makes its calls, so
// that a driver that hangs, crashes or exits takes only the host down. The service
// side keeps the logic, the log lines and the files; each call waits at most the
// call timeout, a stop request ends the host at once, and after a fault the next
// call starts a fresh host.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collector/driver_protocol.h"

namespace zerlin::platform {
class ChildProcess;
}

namespace zerlin::collector {

class DriverFault;

// The internal command that runs a host: `<program> driver-host <channel>`.
inline constexpr const char* driver_host_command = "driver-host";

// Whether `args` (the program's arguments, the program's own name first) ask for
// the host; then run_driver_host serves the channel and ends the process.
// `at_message`, when given, is told of each message before it is read or written
// (a request read counts one and its reply one, from 0): a test's host ends itself there.
bool is_driver_host_command(const std::vector<std::string>& args);
[[noreturn]] void run_driver_host(const std::vector<std::string>& args,
                                  const std::function<void(long message)>& at_message = {});

// One request on an existing channel: the host's side of a call, for tests and the
// in-process benchmark. Keeps the loaded libraries between calls.
class DriverCallServer {
 public:
  DriverCallServer();
  ~DriverCallServer();
  // The reply payload to one request payload (a failure of the call is a reply too;
  // a malformed request throws protocol::ProtocolError).
  std::string serve(std::string_view request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class DriverHost {
 public:
  // `call_timeout`: how long one driver call may take before the host is ended.
  explicit DriverHost(std::chrono::seconds call_timeout);
  ~DriverHost();  // ends the host: closes its channel, and kills it if it lingers
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // One driver call: the reply's fields after its status. Throws DriverError when
  // the driver call failed, DriverFault when the host crashed, exited, hung, gave a
  // malformed answer or was ended for a stop; a call after a fault starts a new host.
  std::string call(protocol::Op op, const std::string& arguments);

  // Which host process answers: changes each time a host starts, so that a driver
  // instance made in an earlier one is known to be gone.
  std::uint64_t process_number() const { return process_number_; }

  std::chrono::seconds call_timeout() const { return call_timeout_; }

  // A reply whose fields do not fit its call: the host is ended, and the fault to
  // throw is returned.
  DriverFault protocol_fault(protocol::Op op, const std::string& why);

 private:
  void start();
  void start_once();
  void end_process();
  std::string read_frame(protocol::FrameType expected, protocol::Op op, std::chrono::steady_clock::time_point deadline);
  // The fault of a host that closed its channel, from how it ended.
  DriverFault fault_from_end(protocol::Op op);
  // Kills the host (if still there) and gives `fault` back to throw, counted for the
  // monitoring file.
  DriverFault ended(DriverFault fault);

  std::chrono::seconds call_timeout_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::unique_ptr<DriverCallServer> in_process_;  // the benchmark's baseline (testing.h)
  std::uint64_t process_number_ = 0;
  bool starting_ = false;  // waiting for a new host's hello
};

// The call timeout of `driver.call_timeout` in service.json (the settings view's
// call_timeout_seconds()), read without creating or changing the file.
std::chrono::seconds driver_call_timeout();

}  // namespace zerlin::collector
