#pragma once
// The driver handle: one loaded driver library, one driver instance, and the
// interface generation the caller chose for it. The library runs in a driver host.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "logging/failure.h"
#include "platform/result.h"

#include "collector/driver_protocol.h"
#include "platform/child_process.h"

namespace zerlin::collector {
class DriverHost;
}

namespace zerlin::collector {

enum class Generation { v10_8, v10_9 };

// Any failure of the driver call layer: an OSError in the log, as a failure of the
// library outside the program.
class DriverError : public logging::KindedError {
 public:
  explicit DriverError(const std::string& what) : KindedError(logging::FailureKind::os_error, what) {}
};

struct DateTime {
  int year, month, day, hour, minute, second;
  std::string text() const;  // "%Y-%m-%d %H:%M:%S"
};

// The installed driver's location: the system's own (registry or loader search),
// unless a test replaced it (collector/testing.h).
platform::Result<std::string> installed_driver_location();

// A driver call that ended in a fault of the driver host rather than an answer:
// the host crashed, aborted, exited, hung past the call timeout, spoke out of
// protocol, or was ended because the service is stopping. The host is gone; the
// register it served is left as one that does not answer.
class DriverFault : public DriverError {
 public:
  enum class Cause { crash, abort, exit, killed, timeout, protocol, stopped };

  DriverFault(Cause cause, std::string call, std::string detail);
  // How an ended host ended: the cause and its detail from the signal, exception
  // code or exit code.
  static DriverFault from_end(const platform::ChildEnd& end, std::string call);

  Cause cause() const { return cause_; }
  // The driver function that was called ("libfptr_open").
  const std::string& call() const { return call_; }
  // The register the driver was set to (port or address), "None" before any.
  const std::string& port() const { return port_; }
  void set_port(std::string port) { port_ = std::move(port); }
  // The collector log's text of the cause: "сигнал SIGSEGV", "нет ответа за 120 с".
  std::string cause_text() const;

 private:
  Cause cause_;
  std::string call_, detail_, port_ = "None";
  platform::ChildEnd end_{};
};

// The monitoring file's name of a cause: "crash", "abort", "exit", "killed",
// "timeout", "protocol".
const char* fault_cause_name(DriverFault::Cause cause);

// Inside a catch block of one step: lets a driver fault through, since it ends the
// register's turn as a whole, not one step. Any other failure stays with the caller.
void rethrow_if_driver_fault();

// The collector log's ERROR line of a fault:
// "Сбой драйвера ККТ ({port}), вызов {call}: {cause}". A fault of a stop writes nothing.
void report_driver_fault(const DriverFault& fault);

// The driver, called through a driver host (driver_host.h): one driver instance in
// it. Calls check what the service decides itself (the generation's parameters,
// valid dates, Unicode texts) before and after the host makes them.
class Driver {
 public:
  // `library_path` empty: the installed driver. Without `host`, one of its own with
  // the call timeout of the settings. Throws DriverError when the library cannot be
  // loaded, lacks a function, or the instance cannot be made.
  static std::unique_ptr<Driver> create(const std::string& library_path, Generation generation,
                                        std::shared_ptr<DriverHost> host = nullptr);
  ~Driver();  // destroys the instance; a fault there is left to the host's end
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  Generation generation() const { return generation_; }
  const std::string& library_path() const { return path_; }
  const std::shared_ptr<DriverHost>& host() const { return host_; }

  // Every call below throws DriverError on failure and DriverFault on a fault of the
  // host; driver results that callers ignore are returned, not checked. After a
  // fault, the next set_settings (a new connection) makes the instance again on a
  // fresh host; any other call fails until then.
  std::string version() const;
  int set_settings(const std::string& json);
  int apply_single_settings();
  int open();
  int close();
  int is_opened();
  void set_param_int(int param, unsigned value);
  void set_param_str(int param, const std::string& value);
  int query_data();
  int fn_query_data();
  std::string get_param_str(int param);
  unsigned get_param_int(int param);
  bool get_param_bool(int param);
  DateTime get_param_datetime(int param);  // a date-time that is no valid date fails
  // The same, with six zeros (the driver's "not set") as nullopt.
  std::optional<DateTime> get_param_datetime_if_set(int param);
  int begin_read_records();
  int read_next_record();
  int end_read_records();
  // libfptr_destroy now, with its failure or fault passed on (the destructor keeps quiet).
  void destroy();

 private:
  Driver(std::string path, Generation generation, std::shared_ptr<DriverHost> host);
  void check_param(int param) const;
  void make_instance();
  std::optional<DateTime> read_datetime(int param, bool unset_allowed);
  // One request to the host, a fault of it named with this driver's register.
  std::string host_call(protocol::Op op, const std::string& payload) const;
  // One call on the instance: its reply's fields.
  std::string call(protocol::Op op, const std::string& arguments = {}) const;
  // A reply's fields read by `decode`; fields that do not fit are a protocol fault
  // that ends the host.
  template <class Decode>
  auto decoded(protocol::Op op, const std::string& reply, Decode&& decode) const;
  // The same, its fields read by `decode`; a reply that does not fit them is a
  // protocol fault that ends the host.
  template <class Decode>
  auto exchange(protocol::Op op, const std::string& arguments, Decode&& decode) const;
  int int_call(protocol::Op op, const std::string& arguments = {}) const;

  std::string path_;
  Generation generation_;
  std::shared_ptr<DriverHost> host_;
  std::uint32_t id_ = 0;
  std::uint64_t process_ = 0;  // the host process the instance lives in; 0: none
  std::string port_ = "None";  // the register of the last settings
};

}  // namespace zerlin::collector
