#include "platform/registry.h"

namespace zerlin::platform {
namespace {

class EmptyRegistry final : public Registry {
 public:
  Opened open_key(const RegKey*, const std::string&, RegView) override { return {RegStatus::not_found, nullptr, {}}; }
  Read read_value(const RegKey&, const std::string&) override { return {RegStatus::not_found, {}, {}}; }
  SubkeyName subkey_name(const RegKey&, std::uint32_t) override { return {RegStatus::no_more, {}, {}}; }
};

}  // namespace

Registry& system_registry() {
  static EmptyRegistry r;
  return r;
}

}  // namespace zerlin::platform
