/*
 * Refuses both recovery settings with the same Errc::unsupported status, whatever the arguments,
 * so callers can build and link without a Windows service manager.
 */
#include "platform/service_recovery.h"

namespace zerlin::platform {
namespace {
Status no_service_manager() {
  return Status(Errc::unsupported, "service recovery needs the Windows service manager");
}
}  // namespace

Status set_failure_actions(const std::string&, const FailureActions&) { return no_service_manager(); }
Status set_failure_actions_on_error_stop(const std::string&, bool) { return no_service_manager(); }

}  // namespace zerlin::platform
