/*
 * Carries driver calls across a process boundary and holds both ends of the channel. On the
 * service's side call() starts a host when there is none, sends one request and waits for its one
 * reply until a deadline; on the host's side run_driver_host() says hello, then reads requests in
 * a loop and has DriverCallServer run each on a loaded library. A driver call that fails is an
 * ordinary reply and leaves the host running. A crash, hang, malformed answer or stop ends the
 * host, and with it the libraries and ids it held.
 */
#include "collector/driver_host.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/program.h"
#include "base/stop.h"
#include "collector/driver.h"
#include "collector/driver_library.h"
#include "collector/testing.h"
#include "metrics/facts.h"
#include "platform/child_process.h"
#include "platform/host.h"
#include "platform/path.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::collector {
using protocol::FrameType;
using protocol::Op;
using protocol::Reader;
using protocol::Writer;

namespace {

// A host that has not said hello by then was not started properly.
constexpr std::chrono::seconds kHelloTimeout(30);
// How long a host whose channel was closed may take to end before it is killed.
constexpr std::chrono::milliseconds kEndGrace(2000);

// Returned by reference so that a scoped override can change the value that start_once() reads.
bool& in_process_override() {
  static bool on = false;
  return on;
}

// Empty means that the host is this program's own executable.
std::optional<std::string>& host_program_override() {
  static std::optional<std::string> path;
  return path;
}

// ---- the host's side -------------------------------------------------------------

std::string ok_reply(const Writer& fields) {
  // The status byte comes first and the fields follow unchanged, which is why call() gets the
  // fields back by dropping one byte.
  Writer w;
  w.u8(static_cast<std::uint8_t>(protocol::Status::ok));
  return w.payload() + fields.payload();
}

// The text after the status becomes the message of the DriverError that call() throws on the
// service's side.
std::string failed_reply(const std::string& why) {
  Writer w;
  w.u8(static_cast<std::uint8_t>(protocol::Status::failed)).text(why);
  return w.payload();
}

}  // namespace

struct DriverCallServer::State {
  // Keyed by the id that the load reply gave out. Ids count up from 1 and are not reused after a
  // destroy, but they mean nothing in another host, which starts again at 1.
  std::map<std::uint32_t, std::unique_ptr<DriverLibrary>> libraries;
  std::uint32_t next_id = 1;

  // An unknown id, such as one already destroyed, throws DriverError; serve() makes that a failed
  // reply, so the host goes on.
  DriverLibrary& library(std::uint32_t id) {
    auto it = libraries.find(id);
    if (it == libraries.end()) throw DriverError("no driver " + std::to_string(id) + " is loaded in the host");
    return *it->second;
  }

  // Each operation reads its arguments and calls in.finish() before it touches the driver, so a
  // request found to be malformed has had no effect on it. Keep that order when adding an
  // operation.
  Writer run(Op op, Reader& in) {
    Writer out;
    if (op == Op::load) {
      const std::string path = in.text();
      in.finish();
      // The right side is evaluated first, so a load that throws leaves no empty entry in the map,
      // and next_id still stands for the next attempt.
      libraries[next_id] = DriverLibrary::load(path);
      out.u32(next_id++);
      return out;
    }
    // Every operation other than load starts with the id of its library.
    const std::uint32_t id = in.u32();
    // The driver's own result code travels as a field of an ok reply. A non-zero code is therefore
    // not a failed call here; judging it is left to the caller.
    auto int_result = [&](int r) { out.i32(r); };
    switch (op) {
      case Op::create: in.finish(); library(id).create(); break;
      case Op::version: in.finish(); out.text(library(id).version()); break;
      case Op::set_settings: {
        const std::string text = in.text();
        in.finish();
        int_result(library(id).set_settings(text));
        break;
      }
      case Op::apply_single_settings: in.finish(); int_result(library(id).apply_single_settings()); break;
      case Op::open: in.finish(); int_result(library(id).open()); break;
      case Op::close: in.finish(); int_result(library(id).close()); break;
      case Op::is_opened: in.finish(); int_result(library(id).is_opened()); break;
      case Op::set_param_int: {
        const std::int32_t param = in.i32();
        const std::uint32_t value = in.u32();
        in.finish();
        library(id).set_param_int(param, value);
        break;
      }
      case Op::set_param_str: {
        const std::int32_t param = in.i32();
        const std::string value = in.text();
        in.finish();
        library(id).set_param_str(param, value);
        break;
      }
      case Op::query_data: in.finish(); int_result(library(id).query_data()); break;
      case Op::fn_query_data: in.finish(); int_result(library(id).fn_query_data()); break;
      case Op::get_param_str: {
        const std::int32_t param = in.i32();
        in.finish();
        out.text(library(id).get_param_str(param));
        break;
      }
      case Op::get_param_int: {
        const std::int32_t param = in.i32();
        in.finish();
        out.u32(library(id).get_param_int(param));
        break;
      }
      case Op::get_param_bool: {
        const std::int32_t param = in.i32();
        in.finish();
        int_result(library(id).get_param_bool(param));
        break;
      }
      case Op::get_param_datetime: {
        const std::int32_t param = in.i32();
        in.finish();
        // Zeroed so that a part the driver leaves unwritten goes out as 0. The six values are sent
        // as year, month, day, hour, minute, second.
        int t[6] = {};
        library(id).get_param_datetime(param, t);
        for (int v : t) out.i32(v);
        break;
      }
      case Op::begin_read_records: in.finish(); int_result(library(id).begin_read_records()); break;
      case Op::read_next_record: in.finish(); int_result(library(id).read_next_record()); break;
      case Op::end_read_records: in.finish(); int_result(library(id).end_read_records()); break;
      case Op::destroy:
        in.finish();
        // An unknown id throws here, before the erase. The erase then runs the library's
        // destructor, whose own destroy() finds no handle and does nothing more.
        library(id).destroy();
        libraries.erase(id);
        break;
      case Op::load: break;  // above
    }
    return out;
  }
};

DriverCallServer::DriverCallServer() : state_(std::make_unique<State>()) {}
DriverCallServer::~DriverCallServer() = default;

std::string DriverCallServer::serve(std::string_view request) {
  Reader in(request);
  const std::uint8_t op = in.u8();
  // Checked before the cast to Op and outside the try, so that an unknown operation ends the host
  // instead of being answered as a failed driver call.
  if (!protocol::known_op(op)) throw protocol::ProtocolError("operation " + std::to_string(op));
  try {
    std::string reply = ok_reply(state_->run(static_cast<Op>(op), in));
    // An answer the channel cannot carry is the call's failure, not the host's end.
    if (reply.size() > protocol::kMaxPayload)
      return failed_reply("the driver's answer of " + std::to_string(reply.size()) +
                          " bytes is larger than the channel carries");
    return reply;
  } catch (const protocol::ProtocolError&) {
    // Must stay ahead of the handlers below, which would turn a protocol error into a failed reply
    // and keep a channel going whose two ends disagree.
    throw;
  } catch (const std::exception& e) {
    return failed_reply(e.what());
  } catch (...) {
    return failed_reply("the driver call failed");
  }
}

bool is_driver_host_command(const std::vector<std::string>& args) {
  return args.size() == 3 && args[1] == driver_host_command;
}

void run_driver_host(const std::vector<std::string>& args, const std::function<void(long)>& at_message) {
  // Done before any driver is loaded; DriverLibrary::load does it again after each load, because a
  // driver may install a handler of its own.
  platform::take_default_crash_handling();
  auto channel = platform::ChildChannel::from_argument(args.size() == 3 ? args[2] : std::string());
  // The exit code tells how the host ended: 2 without a usable channel, 3 when the hello could not
  // be sent, 4 for a protocol error, 0 when the channel was closed.
  if (!channel) platform::quick_exit_process(2);
  Writer hello;
  hello.u32(platform::current_process_id());
  if (!channel->write_all(protocol::frame(FrameType::hello, hello.payload()))) platform::quick_exit_process(3);
  DriverCallServer server;
  // Requests have even numbers and replies odd ones: the third request is message 4 and its reply
  // message 5.
  for (long message = 0;; message += 2) {
    if (at_message) at_message(message);
    std::string header(protocol::kHeaderSize, '\0');
    // The service closed the channel: done. Nothing is unloaded, so no driver
    // clean-up can hang the end.
    if (!channel->read_exact(header.data(), header.size())) platform::quick_exit_process(0);
    std::string reply;
    try {
      const protocol::FrameHeader h = protocol::parse_header(header);
      std::string payload(h.length, '\0');
      if (!channel->read_exact(payload.data(), payload.size())) platform::quick_exit_process(0);
      if (h.type != FrameType::request) throw protocol::ProtocolError("not a request");
      reply = server.serve(payload);
    } catch (const protocol::ProtocolError&) {
      // A service that speaks something else: nothing sound can follow.
      platform::quick_exit_process(4);
    }
    if (at_message) at_message(message + 1);
    if (!channel->write_all(protocol::frame(FrameType::reply, reply))) platform::quick_exit_process(0);
  }
}

// ---- the service's side ----------------------------------------------------------

ScopedDriverHostProgramForTesting::ScopedDriverHostProgramForTesting(std::string program)
    : ScopedOverride(host_program_override(), std::move(program)) {}

ScopedDriverCallsInProcessForTesting::ScopedDriverCallsInProcessForTesting()
    : ScopedOverride(in_process_override(), true) {}

// No process is started here; the first call() does that.
DriverHost::DriverHost(std::chrono::seconds call_timeout) : call_timeout_(call_timeout) {}

DriverHost::~DriverHost() { end_process(); }

// child_ is emptied before the wait, so the host no longer counts as running while it is given its
// two seconds to end.
void DriverHost::end_process() {
  if (!child_) return;
  // Closing our end tells the host to end; one that lingers is killed.
  auto child = std::move(child_);
  child->close_channel();
  if (!child->wait_for(kEndGrace)) child->kill();
}

// start_once() turns every fault except a stop into a plain DriverError, so only a stop escapes
// the second attempt. An error from that attempt goes to the caller. Two hosts that never say
// hello can take about 60 seconds, and the call's own timeout begins only after that.
void DriverHost::start() {
  // A start can fail for a passing reason (a busy system): it is tried once more.
  try {
    start_once();
  } catch (const DriverFault&) {
    throw;  // the stop
  } catch (const DriverError&) {
    start_once();
  }
}

void DriverHost::start_once() {
  // Nothing new starts once the service is stopping.
  if (stop_requested())
    throw DriverFault(DriverFault::Cause::stopped, protocol::op_name(Op::load), "the service is stopping");
  // Counted before the attempt, so a failed start uses up a number too, and ended() adds one more:
  // a first host is 1, its fault makes it 2, the next start 3. Compare the numbers only for
  // equality.
  ++process_number_;
  if (in_process_override()) {
    // This path has no hello, no call timeout and no process to kill: a driver that hangs or
    // crashes takes the caller with it.
    in_process_ = std::make_unique<DriverCallServer>();
    return;
  }
  std::string program;
  if (host_program_override()) {
    program = *host_program_override();
  } else {
    auto own = platform::own_program_for_child();
    if (!own.ok()) throw DriverError("the driver host cannot be started: " + own.message());
    program = *own;
  }
  auto child = platform::ChildProcess::start(program, {driver_host_command});
  if (!child.ok()) throw DriverError("the driver host cannot be started: " + child.message());
  child_ = std::move(*child);
  // Keeps ended() from counting a failed start as a driver fault; each way out of the handshake
  // has to clear it again.
  starting_ = true;
  try {
    // Op::load only labels a fault here, as no request has been sent yet.
    const std::string hello = read_frame(FrameType::hello, Op::load, std::chrono::steady_clock::now() + kHelloTimeout);
    Reader r(hello);
    (void)r.u32();
    r.finish();
  } catch (const DriverFault& f) {
    starting_ = false;
    // A stop stays a DriverFault so that start() does not try again.
    if (f.cause() == DriverFault::Cause::stopped) throw;
    throw DriverError(std::string("the driver host did not start: ") + f.what());
  } catch (const protocol::ProtocolError& e) {
    starting_ = false;
    // Needed only in this handler: a fault from read_frame() has already ended the child, whereas
    // a hello with the wrong fields leaves it running.
    end_process();
    throw DriverError(std::string("the driver host did not start: ") + e.what());
  }
  starting_ = false;
}

// Leaves both child_ and in_process_ empty, which is what makes the next call() start afresh. The
// fault is returned, not thrown, so that callers can write `throw ended(...)`. It also serves a
// host that fault_from_end() has already seen end.
DriverFault DriverHost::ended(DriverFault fault) {
  // Every driver instance of the ended host is gone with it.
  ++process_number_;
  if (child_) {
    child_->kill();
    (void)child_->wait_for(std::chrono::milliseconds(-1));
    child_.reset();
  }
  in_process_.reset();
  // A host that never said hello is a start that failed, not a fault of the driver.
  if (fault.cause() != DriverFault::Cause::stopped && !starting_)
    metrics::driver_fault(fault_cause_name(fault.cause()));
  return fault;
}

DriverFault DriverHost::protocol_fault(Op op, const std::string& why) {
  return ended(DriverFault(DriverFault::Cause::protocol, protocol::op_name(op), why));
}

// Needs child_ to be set. A closed channel alone does not tell a crash from an exit, so the
// process gets a second to finish and its end then names the cause; one still running after that
// is reported as a protocol fault and killed.
DriverFault DriverHost::fault_from_end(Op op) {
  // The host closed the channel: it has ended or is about to.
  auto end = child_->wait_for(std::chrono::milliseconds(1000));
  if (!end) return protocol_fault(op, "the host closed its channel");
  return ended(DriverFault::from_end(*end, protocol::op_name(op)));
}

// The deadline is one point in time for the whole frame, so an answer that trickles in cannot
// stretch it. Faults leave here with the host already ended.
std::string DriverHost::read_frame(FrameType expected, Op op, std::chrono::steady_clock::time_point deadline) {
  std::string bytes;
  auto stop = [] { return stop_requested(); };
  // `greedy`: take whatever is there (one read for a whole small frame); the host
  // sends nothing but the one frame, so more than that is out of protocol.
  auto fill = [&](std::size_t want, bool greedy) {
    while (bytes.size() < want) {
      char buffer[1 << 16];
      std::size_t got = 0;
      // A greedy read may take up to 64 KiB, past the bytes wanted; the second fill asks for no
      // more than is missing, so it stops exactly at the frame's end.
      const std::size_t room = greedy ? sizeof buffer : std::min(sizeof buffer, want - bytes.size());
      switch (child_->read_some(buffer, room, got, deadline, stop)) {
        case platform::ChildProcess::Read::data: bytes.append(buffer, got); break;
        case platform::ChildProcess::Read::closed:
        case platform::ChildProcess::Read::failed: throw fault_from_end(op);
        case platform::ChildProcess::Read::timed_out:
          throw ended(DriverFault(DriverFault::Cause::timeout, protocol::op_name(op),
                                  std::to_string(call_timeout_.count()) + " s"));
        case platform::ChildProcess::Read::stopped:
          throw ended(DriverFault(DriverFault::Cause::stopped, protocol::op_name(op), "the service is stopping"));
      }
    }
  };
  try {
    fill(protocol::kHeaderSize, true);
    const protocol::FrameHeader h = protocol::parse_header(std::string_view(bytes).substr(0, protocol::kHeaderSize));
    if (h.type != expected) throw protocol::ProtocolError("an unexpected frame type");
    bytes.erase(0, protocol::kHeaderSize);
    // The greedy read may already hold the payload. With a length of 5 and 5 bytes left after the
    // header, the next fill reads nothing; with 6 left, the host has sent too much.
    if (bytes.size() > h.length) throw protocol::ProtocolError("bytes after the frame");
    fill(h.length, false);
    return bytes;
  } catch (const protocol::ProtocolError& e) {
    throw protocol_fault(op, e.what());
  }
}

std::string DriverHost::call(Op op, const std::string& arguments) {
  // The operation byte goes first because serve() reads it before anything else.
  const std::string request = std::string(1, static_cast<char>(op)) + arguments;
  if (!child_ && !in_process_) start();
  std::string reply;
  if (in_process_) {
    reply = in_process_->serve(request);
  } else {
    // Taken after start(), so that a slow start does not use up the time of the call itself.
    const auto deadline = std::chrono::steady_clock::now() + call_timeout_;
    platform::Status sent = child_->write_all(protocol::frame(FrameType::request, request));
    // A failed write is treated as the host's end, so the fault tells how the process ended and
    // not merely that a write failed.
    if (!sent.ok()) throw fault_from_end(op);
    reply = read_frame(FrameType::reply, op, deadline);
  }
  try {
    Reader r(reply);
    const std::uint8_t status = r.u8();
    if (status == static_cast<std::uint8_t>(protocol::Status::failed)) {
      const std::string why = r.text();
      r.finish();
      // Not caught below, so the host and its loaded libraries stay in use for the next call.
      throw DriverError(why);
    }
    if (status != static_cast<std::uint8_t>(protocol::Status::ok))
      throw protocol::ProtocolError("reply status " + std::to_string(status));
    return reply.substr(1);
  } catch (const protocol::ProtocolError& e) {
    throw protocol_fault(op, e.what());
  }
}

std::chrono::seconds driver_call_timeout() {
  try {
    auto doc = settings::read_config_file(program_folder(), settings::config_name, settings::service_data(), false);
    // No file is a normal case and gives the fallback; a file that cannot be read goes to the
    // handler below.
    if (!doc) return std::chrono::seconds(settings::fallback::driver_call_timeout);
    return std::chrono::seconds(settings::service_settings(*doc).call_timeout_seconds());
  } catch (const settings::StoreError& e) {
    // Unreadable is not absent: this run's last good read, else the fallback.
    settings::log_unreadable(settings::service_json_path(), e.what());
    if (auto last = settings::last_good_service_json())
      return std::chrono::seconds(settings::service_settings(*last).call_timeout_seconds());
    return std::chrono::seconds(settings::fallback::driver_call_timeout);
  } catch (...) {
    return std::chrono::seconds(settings::fallback::driver_call_timeout);
  }
}

}  // namespace zerlin::collector
