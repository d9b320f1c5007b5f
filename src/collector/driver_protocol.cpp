/*
 * Turns driver calls and their answers into bytes and back. A sender chains Writer calls to build
 * a payload and passes it to frame(), which puts the header in front. On the other side
 * parse_header() vets the eight header bytes, then a Reader consumes the payload from the front.
 * Fields carry no type tags, so reads must follow the order of the writes, and finish() closes the
 * sequence.
 */
#include "collector/driver_protocol.h"

#include <cstring>

namespace zerlin::collector::protocol {

const char* op_name(Op op) {
  switch (op) {
    case Op::load: return "загрузка драйвера";
    case Op::create: return "libfptr_create";
    case Op::version: return "libfptr_get_version_string";
    case Op::set_settings: return "libfptr_set_settings";
    case Op::apply_single_settings: return "libfptr_apply_single_settings";
    case Op::open: return "libfptr_open";
    case Op::close: return "libfptr_close";
    case Op::is_opened: return "libfptr_is_opened";
    case Op::set_param_int: return "libfptr_set_param_int";
    case Op::set_param_str: return "libfptr_set_param_str";
    case Op::query_data: return "libfptr_query_data";
    case Op::fn_query_data: return "libfptr_fn_query_data";
    case Op::get_param_str: return "libfptr_get_param_str";
    case Op::get_param_int: return "libfptr_get_param_int";
    case Op::get_param_bool: return "libfptr_get_param_bool";
    case Op::get_param_datetime: return "libfptr_get_param_datetime";
    case Op::begin_read_records: return "libfptr_begin_read_records";
    case Op::read_next_record: return "libfptr_read_next_record";
    case Op::end_read_records: return "libfptr_end_read_records";
    case Op::destroy: return "libfptr_destroy";
  }
  return "?";
}

// A plain range test, which works because the Op values run from 1 to 20 without gaps. An
// operation added after destroy is refused until the upper bound here moves with it.
bool known_op(std::uint8_t value) {
  return value >= static_cast<std::uint8_t>(Op::load) && value <= static_cast<std::uint8_t>(Op::destroy);
}

Writer& Writer::u8(std::uint8_t v) {
  out_ += static_cast<char>(v);
  return *this;
}

Writer& Writer::u32(std::uint32_t v) {
  // Lowest byte first, whatever the machine's own byte order: 0x0102 goes out as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  return *this;
}

Writer& Writer::i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }

Writer& Writer::text(std::string_view v) {
  // Checked before the size is narrowed to 32 bits. The bound covers the text alone; its four
  // length bytes and the other fields count too when frame() checks the whole payload.
  if (v.size() > kMaxPayload) throw ProtocolError("a text of " + std::to_string(v.size()) + " bytes");
  u32(static_cast<std::uint32_t>(v.size()));
  out_.append(v);
  return *this;
}

std::string_view Reader::take(std::size_t n) {
  // Tested before the view moves, so a read that throws here consumes nothing.
  if (n > in_.size())
    throw ProtocolError("the payload ends " + std::to_string(n - in_.size()) + " bytes short of a field");
  std::string_view part = in_.substr(0, n);
  in_.remove_prefix(n);
  return part;
}

std::uint8_t Reader::u8() { return static_cast<std::uint8_t>(take(1)[0]); }

std::uint32_t Reader::u32() {
  std::string_view b = take(4);
  std::uint32_t v = 0;
  // Starts from the last byte, the highest one. The cast to unsigned keeps a byte such as 0xFF
  // from being sign-extended over the bits already gathered.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<size_t>(i)]);
  return v;
}

std::int32_t Reader::i32() { return static_cast<std::int32_t>(u32()); }

std::string Reader::text() {
  // The length comes from the payload itself; take() compares it with the bytes left before any
  // string is built.
  const std::uint32_t n = u32();
  return std::string(take(n));
}

void Reader::finish() const {
  if (!in_.empty()) throw ProtocolError(std::to_string(in_.size()) + " bytes after the last field");
}

std::string frame(FrameType type, std::string_view payload) {
  if (payload.size() > kMaxPayload) throw ProtocolError("a payload of " + std::to_string(payload.size()) + " bytes");
  std::string out = "ZD";
  out += static_cast<char>(kVersion);
  out += static_cast<char>(type);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out.append(payload);
  return out;
}

FrameHeader parse_header(std::string_view h) {
  // The exact size keeps the fixed indexes 0 to 7 below within the view.
  if (h.size() != kHeaderSize) throw ProtocolError("a frame header of " + std::to_string(h.size()) + " bytes");
  if (h[0] != 'Z' || h[1] != 'D') throw ProtocolError("not a frame of the driver host");
  if (static_cast<std::uint8_t>(h[2]) != kVersion)
    throw ProtocolError("protocol version " + std::to_string(static_cast<std::uint8_t>(h[2])) + ", expected " +
                        std::to_string(kVersion));
  const auto type = static_cast<std::uint8_t>(h[3]);
  if (type < static_cast<std::uint8_t>(FrameType::hello) || type > static_cast<std::uint8_t>(FrameType::reply))
    throw ProtocolError("frame type " + std::to_string(type));
  std::uint32_t length = 0;
  for (int i = 7; i >= 4; --i) length = (length << 8) | static_cast<std::uint8_t>(h[static_cast<size_t>(i)]);
  // Refused from the header alone, before the payload is looked at.
  if (length > kMaxPayload) throw ProtocolError("a payload of " + std::to_string(length) + " bytes");
  return {static_cast<FrameType>(type), length};
}

std::pair<FrameType, std::string> parse_frame(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) throw ProtocolError("a frame of " + std::to_string(bytes.size()) + " bytes");
  const FrameHeader h = parse_header(bytes.substr(0, kHeaderSize));
  // Cannot wrap, as the size was checked above. With 12 bytes in all and a header length of 5, 4
  // differs from 5 and the frame is refused.
  if (bytes.size() - kHeaderSize != h.length)
    throw ProtocolError("a payload of " + std::to_string(bytes.size() - kHeaderSize) + " bytes, the header says " +
                        std::to_string(h.length));
  return {h.type, std::string(bytes.substr(kHeaderSize))};
}

}  // namespace zerlin::collector::protocol
