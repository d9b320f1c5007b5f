// AnyDesk's system.conf and iiko's config.xml holding any bytes, read through host
// identification: the profile scan finds them in a fixture profile of the program
// folder; the registry is empty and no session is active.
#include "fuzz_support.h"
#include "host/identifiers.h"
#include "host/sources.h"
#include "host/testing.h"
#include "platform/registry.h"
#include "platform/sessions.h"

using namespace zerlin;

namespace {

class EmptyRegistry final : public platform::Registry {
 public:
  Opened open_key(const platform::RegKey*, const std::string&, platform::RegView) override {
    return {platform::RegStatus::not_found, nullptr, {}};
  }
  Read read_value(const platform::RegKey&, const std::string&) override { return {platform::RegStatus::not_found, {}, {}}; }
  SubkeyName subkey_name(const platform::RegKey&, std::uint32_t) override { return {platform::RegStatus::no_more, {}, {}}; }
};

class NoSessions final : public platform::Sessions {
 public:
  platform::SessionList enumerate() override { return {}; }
  platform::SessionUser user_of(std::uint32_t) override { return {}; }
};

void install_sources() {
  static EmptyRegistry registry;
  static NoSessions sessions;
  static host::Sources src;
  src.host_name = [](std::string*) { return std::optional<std::string>("pos-01"); };
  src.registry = &registry;
  src.sessions = &sessions;
  src.profiles_root = fuzz::path("Users");
  src.appdata_subpath = "AppData\\Roaming";
  src.files = host::real_files();
  host::set_sources_for_testing(&src);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (install_sources(), true);
  (void)ready;
  const auto bytes = fuzz::as_text(data, size);
  fuzz::write_file(fuzz::path("Users/Ольга/AppData/Roaming/anydesk/system.conf"), bytes);
  fuzz::write_file(fuzz::path("Users/Ольга/AppData/Roaming/iiko/cashserver/config.xml"), bytes);
  (void)host::get_anydesk_id();
  (void)host::get_server_url();
  return 0;
}
