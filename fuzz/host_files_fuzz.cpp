// AnyDesk's system.conf and iiko's config.xml holding any bytes, read through host
// identification: the profile scan finds them in a fixture profile of the program
// folder; the registry is empty and no session is active. Oracle: whatever the bytes
// and their declared encoding, a value found is UTF-8 (records and notices carry
// it), and the decoding alone gives UTF-8 or refuses.
#include <cstdlib>

#include "base/utf8.h"
#include "fuzz_support.h"
#include "host/identifiers.h"
#include "host/xml_text.h"
#include "host/sources.h"
#include "host/testing.h"
#include "platform/registry.h"
#include "platform/sessions.h"

using namespace zerlin;

namespace {

class EmptyRegistry final : public platform::Registry {
 public:
  platform::Result<std::unique_ptr<platform::RegKey>> open_key(const platform::RegKey*, const std::string&,
                                                              platform::RegView) override {
    return platform::Status(platform::Errc::not_found, "empty");
  }
  platform::Result<platform::RegValue> read_value(const platform::RegKey&, const std::string&) override {
    return platform::Status(platform::Errc::not_found, "empty");
  }
  platform::Result<std::string> subkey_name(const platform::RegKey&, std::uint32_t) override {
    return platform::Status(platform::Errc::no_more_items, "empty");
  }
};

class NoSessions final : public platform::Sessions {
 public:
  platform::Result<std::vector<platform::Session>> enumerate() override {
    return std::vector<platform::Session>{};
  }
  platform::Result<std::optional<std::string>> user_of(std::uint32_t) override { return std::optional<std::string>(); }
};

void install_sources() {
  static EmptyRegistry registry;
  static NoSessions sessions;
  static host::Sources src;
  src.host_name = [] { return platform::Result<std::string>("pos-01"); };
  src.registry = &registry;
  src.sessions = &sessions;
  src.profiles_root = fuzz::path("Users");
  src.appdata_subpath = "AppData\\Roaming";
  src.files = host::real_files();
  static const host::ScopedSourcesForTesting installed(src);  // for the whole process
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (install_sources(), true);
  (void)ready;
  const auto bytes = fuzz::as_text(data, size);
  fuzz::write_file(fuzz::path("Users/Ольга/AppData/Roaming/anydesk/system.conf"), bytes);
  fuzz::write_file(fuzz::path("Users/Ольга/AppData/Roaming/iiko/cashserver/config.xml"), bytes);
  for (const auto& value : {host::get_anydesk_id(), host::get_server_url()})
    if (value && !is_valid_utf8(*value)) std::abort();
  try {
    if (!is_valid_utf8(host::xml_text_as_utf8(bytes))) std::abort();
  } catch (const TextError&) {
  }
  return 0;
}
