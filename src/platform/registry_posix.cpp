/*
 * Answers registry calls on systems that have none: opening a key or reading a value reports not
 * found, while enumerating subkeys reports the ordinary end of the list, so a loop over them
 * simply stops.
 */
#include "platform/registry.h"

namespace zerlin::platform {
namespace {

class EmptyRegistry final : public Registry {
 public:
  Result<std::unique_ptr<RegKey>> open_key(const RegKey*, const std::string&, RegView) override {
    return Status(Errc::not_found, "there is no registry on this system");
  }
  Result<RegValue> read_value(const RegKey&, const std::string&) override {
    return Status(Errc::not_found, "there is no registry on this system");
  }
  Result<std::string> subkey_name(const RegKey&, std::uint32_t) override {
    return Status(Errc::no_more_items, "there is no registry on this system");
  }
};

}  // namespace

Registry& system_registry() {
  static EmptyRegistry r;
  return r;
}

}  // namespace zerlin::platform
