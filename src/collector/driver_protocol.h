#pragma once
// The driver host's channel: frames of a small versioned protocol, read strictly.
//
// A frame: "ZD", the protocol version (one byte), the frame's type (one byte), the
// payload's length (4 bytes, little-endian, at most kMaxPayload), the payload. A
// payload is a sequence of fields: unsigned 8- and 32-bit integers (little-endian),
// signed 32-bit integers, and texts (a 32-bit length, then the bytes). Anything
// else (another magic or version, an unknown type, a length over the bound, a
// payload shorter or longer than its fields) is a protocol error: the caller takes
// the frame for a failed call, never guesses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zerlin::collector::protocol {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;
// A driver text may reach a million UTF-16 units, three UTF-8 bytes each at most.
inline constexpr std::uint32_t kMaxPayload = 4u << 20;

enum class FrameType : std::uint8_t {
  hello = 1,    // host -> service, once at its start: the host's process id
  request = 2,  // service -> host: one driver call
  reply = 3,    // host -> service: its answer
};

// The driver calls the host makes. The numbers are the protocol's: never reuse one.
enum class Op : std::uint8_t {
  load = 1,            // path -> instance id (loads the library, resolves its functions)
  create = 2,          // libfptr_create
  version = 3,         // libfptr_get_version_string -> text
  set_settings = 4,    // text -> result
  apply_single_settings = 5,
  open = 6,
  close = 7,
  is_opened = 8,
  set_param_int = 9,   // param, value
  set_param_str = 10,  // param, text
  query_data = 11,
  fn_query_data = 12,
  get_param_str = 13,  // param -> text
  get_param_int = 14,  // param -> value
  get_param_bool = 15, // param -> 0/1
  get_param_datetime = 16,  // param -> six integers
  begin_read_records = 17,
  read_next_record = 18,
  end_read_records = 19,
  destroy = 20,        // libfptr_destroy and the library's unloading
};

// The C function (or step) an operation stands for, for the log: "libfptr_open".
const char* op_name(Op op);
// Whether `value` is an operation of this protocol.
bool known_op(std::uint8_t value);

// A reply's first field.
enum class Status : std::uint8_t { ok = 0, failed = 1 };

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds a frame's payload.
class Writer {
 public:
  Writer& u8(std::uint8_t v);
  Writer& u32(std::uint32_t v);
  Writer& i32(std::int32_t v);
  Writer& text(std::string_view v);
  const std::string& payload() const { return out_; }

 private:
  std::string out_;
};

// Reads a payload field by field; every read past the end, and finish() with
// bytes left, throws ProtocolError.
class Reader {
 public:
  explicit Reader(std::string_view payload) : in_(payload) {}
  // The reader keeps a view: a temporary would be gone before its first field.
  explicit Reader(std::string&&) = delete;
  std::uint8_t u8();
  std::uint32_t u32();
  std::int32_t i32();
  std::string text();
  void finish() const;

 private:
  std::string_view take(std::size_t n);
  std::string_view in_;
};

struct FrameHeader {
  FrameType type;
  std::uint32_t length;
};

// The frame bytes for a payload.
std::string frame(FrameType type, std::string_view payload);

// The header of a frame, checked (magic, version, type, bound); throws ProtocolError.
FrameHeader parse_header(std::string_view header);

// A whole frame in `bytes` (header and payload, nothing more), checked; throws
// ProtocolError. For tests and the fuzz target: what the channel reader does in two steps.
std::pair<FrameType, std::string> parse_frame(std::string_view bytes);

}  // namespace zerlin::collector::protocol
