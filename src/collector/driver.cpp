/*
 * Makes driver calls through a separate host process: a call is packed as an operation with its
 * arguments, sent by host_call, and its reply is decoded and checked here. A driver instance lives
 * in one host process, and process_ ties the handle to it; once that process is gone, calls are
 * refused until set_settings makes the instance again. A fault of the host travels as DriverFault,
 * marked with the register of the last settings, so that callers can tell it from a DriverError
 * that spoils only one step.
 */
#include "collector/driver.h"

#include <cstdio>
#include <utility>

#include "base/utf8.h"
#include "collector/driver_abi.h"
#include "collector/driver_host.h"
#include "collector/testing.h"
#include "logging/logger.h"
#include "platform/driver_location.h"
#include "settings/document.h"
#include "settings/json_text.h"

namespace zerlin::collector {
namespace {

// Empty unless a test has put a path here; installed_driver_location then returns that path
// without asking the platform.
std::optional<std::string>& installed_override() {
  static std::optional<std::string> path;
  return path;
}

// 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date_time(const DateTime& t) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before the next line uses it as an index into kDays.
  if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  // February 2024 gives 28 + 1 = 29 days, February 2023 gives 28, so 2023-02-29 is refused.
  int days = kDays[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0);
  return t.day <= days && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

using protocol::Op;
using protocol::Reader;
using protocol::Writer;

// The register a settings text sets the driver to: its serial port, its address,
// or "USB"; "None" for a text that names none.
std::string register_of(const std::string& settings_text) {
  // The last argument turns parse exceptions off: malformed text gives a value that is not an
  // object, and the register is then "None".
  const settings::Document s = settings::Document::parse(settings_text, nullptr, false);
  if (!s.is_object()) return "None";
  auto text_of = [&](const char* key) -> std::string {
    auto it = s.find(key);
    if (it == s.end() || it->is_null()) return {};
    // Strings are taken without their quotes and other values as their JSON text, so a port of
    // 5555 and one of "5555" read the same.
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  // The first match wins: settings with both a ComFile and an IPAddress are named by the ComFile.
  if (std::string com = text_of("ComFile"); !com.empty()) return com;
  if (std::string ip = text_of("IPAddress"); !ip.empty()) return ip + ":" + text_of("IPPort");
  if (text_of("Port") == "1" || text_of("Port") == "\"1\"") return "USB";
  return "None";
}

}  // namespace

std::string DateTime::text() const {
  char buf[64];
  // read_datetime also prints refused dates this way, with whatever numbers arrived; snprintf cuts
  // a text that would overrun the buffer.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

ScopedInstalledDriverForTesting::ScopedInstalledDriverForTesting(std::string path)
    : ScopedOverride(installed_override(), std::move(path)) {}

platform::Result<std::string> installed_driver_location() {
  if (installed_override()) return *installed_override();
  return platform::installed_driver_path();
}

DriverFault::DriverFault(Cause cause, std::string call, std::string detail)
    : DriverError(call + ": the driver host " +
                  (cause == Cause::timeout    ? "gave no answer within " + detail + ", and was ended"
                   : cause == Cause::protocol ? "gave a malformed answer (" + detail + "), and was ended"
                   : cause == Cause::stopped  ? "was ended: " + detail
                                              : "ended: " + detail)),
      cause_(cause),
      call_(std::move(call)),
      detail_(std::move(detail)) {}

DriverFault DriverFault::from_end(const platform::ChildEnd& end, std::string call) {
  using How = platform::ChildEnd::How;
  // An ordinary exit is the starting assumption; the branches below replace it for an exception or
  // a signal.
  Cause cause = Cause::exit;
  std::string detail = "exit code " + end.code_text();
  if (end.how == How::exception) {
    cause = Cause::crash;
    detail = "exception " + end.code_text();
  } else if (end.how == How::signal) {
    const std::string name = end.code_text();
    // SIGABRT gives abort, SIGKILL and SIGTERM give killed, and others such as SIGSEGV give crash.
    cause = name == "SIGABRT" ? Cause::abort : name == "SIGKILL" || name == "SIGTERM" ? Cause::killed : Cause::crash;
    detail = "signal " + name;
  }
  DriverFault f(cause, std::move(call), std::move(detail));
  // Stored because cause_text builds its log text from the end itself, not from the detail string.
  f.end_ = end;
  return f;
}

std::string DriverFault::cause_text() const {
  using How = platform::ChildEnd::How;
  switch (cause_) {
    case Cause::timeout: return "нет ответа за " + detail_ + ", процесс драйвера завершён";
    case Cause::protocol: return "некорректный ответ (" + detail_ + "), процесс драйвера завершён";
    case Cause::stopped: return "служба останавливается, процесс драйвера завершён";
    // crash, abort, exit and killed are worded below from how the process ended, which from_end
    // recorded.
    default: break;
  }
  if (end_.how == How::exception) return "аварийное завершение, исключение " + end_.code_text();
  if (end_.how == How::signal) return "процесс драйвера завершён сигналом " + end_.code_text();
  return "процесс драйвера завершился с кодом " + end_.code_text();
}

const char* fault_cause_name(DriverFault::Cause cause) {
  switch (cause) {
    case DriverFault::Cause::crash: return "crash";
    case DriverFault::Cause::abort: return "abort";
    case DriverFault::Cause::exit: return "exit";
    case DriverFault::Cause::killed: return "killed";
    case DriverFault::Cause::timeout: return "timeout";
    case DriverFault::Cause::protocol: return "protocol";
    case DriverFault::Cause::stopped: return "stopped";
  }
  return "crash";
}

void rethrow_if_driver_fault() {
  try {
    // Needs an exception being handled: a bare throw without one ends the program. A failure other
    // than a fault is swallowed here but stays current in the caller's own catch block, so
    // logging::current_failure() still finds it there.
    throw;
  } catch (const DriverFault&) {
    throw;
  } catch (...) {
  }
}

void report_driver_fault(const DriverFault& f) {
  if (f.cause() == DriverFault::Cause::stopped) return;
  logging::logger_zerlin().error("Сбой драйвера ККТ (" + f.port() + "), вызов " + f.call() + ": " + f.cause_text());
}

std::string Driver::host_call(Op op, const std::string& payload) const {
  try {
    return host_->call(op, payload);
  } catch (DriverFault& f) {
    // The host does not know the register. Catching by reference and rethrowing with a bare throw
    // passes on the same exception, now with its port.
    f.set_port(port_);
    throw;
  }
}

template <class Decode>
auto Driver::exchange(Op op, const std::string& arguments, Decode&& decode) const {
  const std::string reply = call(op, arguments);
  return decoded(op, reply, decode);
}

template <class Decode>
auto Driver::decoded(Op op, const std::string& reply, Decode&& decode) const {
  Reader r(reply);
  try {
    auto value = decode(r);
    // Runs after decode so that a reply with fields left over is refused as well as one that is
    // too short.
    r.finish();
    return value;
  } catch (const protocol::ProtocolError& e) {
    // The reply arrived, so host_call saw no fault; the port has to be set again for the one made
    // here.
    DriverFault f = host_->protocol_fault(op, e.what());
    f.set_port(port_);
    throw f;
  }
}

Driver::Driver(std::string path, Generation generation, std::shared_ptr<DriverHost> host)
    : path_(std::move(path)), generation_(generation), host_(std::move(host)) {}

std::unique_ptr<Driver> Driver::create(const std::string& library_path, Generation generation,
                                       std::shared_ptr<DriverHost> host) {
  std::string path = library_path;
  if (path.empty()) {
    auto installed = installed_driver_location();
    if (!installed.ok()) throw DriverError("the installed driver cannot be found: " + installed.message());
    path = std::move(*installed);
  }
  // A host passed in is shared with the caller; otherwise the driver gets its own.
  if (!host) host = std::make_shared<DriverHost>(driver_call_timeout());
  std::unique_ptr<Driver> d(new Driver(path, generation, std::move(host)));
  // If this throws, d is destroyed on the way out, and destroy sends nothing while process_ is
  // still 0.
  d->make_instance();
  return d;
}

void Driver::make_instance() {
  // Cleared first, so a load that fails leaves the driver marked as having no instance.
  process_ = 0;
  Writer load;
  load.text(path_);
  // Goes through host_call and not call, because there is no id to send yet: the reply to load
  // supplies it.
  id_ = decoded(Op::load, host_call(Op::load, load.payload()), [](Reader& r) { return r.u32(); });
  // Must come before the create request, which goes through call and is refused while process_ is
  // 0.
  process_ = host_->process_number();
  exchange(Op::create, {}, [](Reader&) { return 0; });
}

Driver::~Driver() {
  try {
    destroy();
  } catch (...) {
    // The host ends with the collection; a driver that fails its own destruction changes nothing here.
  }
}

void Driver::destroy() {
  // An instance whose host has been replaced went with that process, and its id means nothing to
  // the new one.
  if (process_ == 0 || process_ != host_->process_number()) return;
  // Cleared before the request, so the destructor does not send a second one after an explicit
  // destroy, even one that threw.
  process_ = 0;
  Writer w;
  w.u32(id_);
  host_call(Op::destroy, w.payload());
}

std::string Driver::call(Op op, const std::string& arguments) const {
  // The instance went with an earlier host (a fault, or a host that could not be
  // started); the next connection makes it again.
  if (process_ == 0 || process_ != host_->process_number())
    throw DriverError(std::string(protocol::op_name(op)) + ": the driver instance was lost with its host");
  // The instance id comes before the operation's own arguments in every request made here.
  Writer w;
  w.u32(id_);
  return host_call(op, w.payload() + arguments);
}

int Driver::int_call(Op op, const std::string& arguments) const {
  return exchange(op, arguments, [](Reader& r) { return static_cast<int>(r.i32()); });
}

void Driver::check_param(int param) const {
  // Refused before anything is sent, so the host stays up and only the caller's step fails.
  // query_device relies on this for its "not supported" values.
  if (generation_ == Generation::v10_8 &&
      (param == fptr::PARAM_TRADE_MARKED_PRODUCTS || param == fptr::PARAM_FN_EXECUTION))
    throw DriverError("parameter " + std::to_string(param) + " is unknown to driver interface 10.8");
}

std::string Driver::version() const {
  std::string text = exchange(Op::version, {}, [](Reader& r) { return r.text(); });
  // Checked outside exchange on purpose of the error type: bad text here is a DriverError and
  // leaves the host running, whereas in get_param_str it is a protocol fault.
  try {
    to_wide(text);  // checks that it is UTF-8
  } catch (const TextError& e) {
    throw DriverError(std::string("the driver's version string: ") + e.what());
  }
  return text;
}

int Driver::set_settings(const std::string& json) {
  (void)to_wide(json);  // a text that is not UTF-8 fails here, as it always did
  // Set before make_instance, so a fault while the driver is loaded again already names the new
  // register.
  port_ = register_of(json);
  // A new connection after a fault: the driver again, in a fresh host.
  if (process_ == 0 || process_ != host_->process_number()) make_instance();
  Writer w;
  w.text(json);
  return int_call(Op::set_settings, w.payload());
}

int Driver::apply_single_settings() { return int_call(Op::apply_single_settings); }
int Driver::open() { return int_call(Op::open); }
int Driver::close() { return int_call(Op::close); }
int Driver::is_opened() { return int_call(Op::is_opened); }

void Driver::set_param_int(int param, unsigned value) {
  check_param(param);
  Writer w;
  w.i32(param).u32(value);
  exchange(Op::set_param_int, w.payload(), [](Reader&) { return 0; });
}

void Driver::set_param_str(int param, const std::string& value) {
  check_param(param);
  (void)to_wide(value);
  Writer w;
  w.i32(param).text(value);
  exchange(Op::set_param_str, w.payload(), [](Reader&) { return 0; });
}

int Driver::query_data() { return int_call(Op::query_data); }
int Driver::fn_query_data() { return int_call(Op::fn_query_data); }

std::string Driver::get_param_str(int param) {
  check_param(param);
  Writer w;
  w.i32(param);
  // The host sends UTF-8 only; anything else is not its answer.
  return exchange(Op::get_param_str, w.payload(), [](Reader& r) {
    std::string text = r.text();
    // Thrown inside the decoder, so decoded turns it into a fault that ends the host.
    if (!is_valid_utf8(text)) throw protocol::ProtocolError("a text that is not UTF-8");
    return text;
  });
}

unsigned Driver::get_param_int(int param) {
  check_param(param);
  Writer w;
  w.i32(param);
  return exchange(Op::get_param_int, w.payload(), [](Reader& r) { return r.u32(); });
}

bool Driver::get_param_bool(int param) {
  check_param(param);
  Writer w;
  w.i32(param);
  return int_call(Op::get_param_bool, w.payload()) != 0;
}

std::optional<DateTime> Driver::read_datetime(int param, bool unset_allowed) {
  check_param(param);
  Writer w;
  w.i32(param);
  const DateTime t = exchange(Op::get_param_datetime, w.payload(), [](Reader& r) {
    DateTime read{};
    // The order of the list is the order of the fields in the reply.
    for (int* part : {&read.year, &read.month, &read.day, &read.hour, &read.minute, &read.second}) *part = r.i32();
    return read;
  });
  // Six zeros mean "not set" only for callers that allow it; for others they fail the check below,
  // since year 0 is out of range.
  if (unset_allowed && t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0)
    return std::nullopt;
  if (!valid_date_time(t))
    throw DriverError("parameter " + std::to_string(param) + ": " + t.text() + " is not a valid date and time");
  return t;
}

// The dereference holds because read_datetime returns nullopt only when unset_allowed is true.
DateTime Driver::get_param_datetime(int param) { return *read_datetime(param, false); }

std::optional<DateTime> Driver::get_param_datetime_if_set(int param) { return read_datetime(param, true); }

int Driver::begin_read_records() { return int_call(Op::begin_read_records); }
// The driver's answer is returned as it is; read_licenses uses it to find the end of the list.
int Driver::read_next_record() { return int_call(Op::read_next_record); }
int Driver::end_read_records() { return int_call(Op::end_read_records); }

}  // namespace zerlin::collector
