// The driver host's channel, both ways: any bytes as a frame from the host (each
// reply shape the service decodes), and any request payload served by a host with
// no driver loaded. Whatever is refused is refused as a protocol error, never by a
// crash; whatever is read back writes the same bytes again.
#include <cstdlib>

#include "collector/driver_host.h"
#include "collector/driver_protocol.h"
#include "fuzz_support.h"

using namespace zerlin::collector;

namespace {

// The reply shapes the service reads, each to the last byte.
void decode_every_shape(std::string_view payload) {
  auto attempt = [&](auto&& read) {
    try {
      protocol::Reader r(payload);
      read(r);
      r.finish();
    } catch (const protocol::ProtocolError&) {
    }
  };
  attempt([](protocol::Reader& r) { (void)r.u8(); });
  attempt([](protocol::Reader& r) {
    (void)r.u8();
    (void)r.text();
  });
  attempt([](protocol::Reader& r) {
    (void)r.u8();
    (void)r.u32();
  });
  attempt([](protocol::Reader& r) {
    (void)r.u8();
    for (int i = 0; i < 6; ++i) (void)r.i32();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = zerlin::fuzz::as_text(data, size);
  try {
    const auto [type, payload] = protocol::parse_frame(bytes);
    if (protocol::frame(type, payload) != bytes) std::abort();
    decode_every_shape(payload);
  } catch (const protocol::ProtocolError&) {
  }
  // A request that would load a library names a file: not one to open here.
  if (!bytes.empty() && static_cast<std::uint8_t>(bytes[0]) != static_cast<std::uint8_t>(protocol::Op::load)) {
    static DriverCallServer server;
    try {
      const std::string reply = server.serve(bytes);
      if (reply.empty()) std::abort();
    } catch (const protocol::ProtocolError&) {
    }
  }
  return 0;
}
