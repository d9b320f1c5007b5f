#include "base/program.h"

#include "base/testing.h"
#include "platform/host.h"

namespace zerlin {
namespace {
std::string& folder() {
  static std::string f = platform::executable_folder();
  return f;
}
}  // namespace

const std::string& current_path() { return folder(); }
void set_current_path_for_testing(std::string f) { folder() = std::move(f); }

}  // namespace zerlin
