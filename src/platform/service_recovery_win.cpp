/*
 * Changes the recovery settings of an installed service through ChangeServiceConfig2W. Both public
 * functions first get a service handle from open_for_change and pass its failure on unchanged,
 * then make one configuration call. Nothing is kept between calls, so the two settings can be made
 * in either order.
 */
#include "platform/service_recovery.h"

#include "platform/win_support.h"

namespace zerlin::platform {
namespace {

// The change needs SERVICE_START as well when an action restarts the service.
Result<win::ScopedServiceHandle> open_for_change(const std::string& name) {
  win::ScopedServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return win::last_error_status("cannot open the service manager");
  win::ScopedServiceHandle svc(
      ::OpenServiceW(scm.get(), win::widen(name).c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START));
  if (!svc) return win::last_error_status("cannot open the service '" + name + "'");
  // A service handle stays valid after the manager handle it came from is closed, so only svc has
  // to leave this function.
  return Result<win::ScopedServiceHandle>(std::move(svc));
}

// Saturates instead of wrapping: -5 gives 0, and 4294967296, which a plain cast would turn into 0,
// gives 4294967295.
DWORD clamp_dword(long long v) {
  if (v < 0) return 0;
  return v > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(v);
}

}  // namespace

Status set_failure_actions(const std::string& name, const FailureActions& actions) {
  auto svc = open_for_change(name);
  if (!svc.ok()) return svc.status();
  std::vector<SC_ACTION> steps;
  // SC_ACTION takes its delay in milliseconds, the unit of restart_delays, while dwResetPeriod
  // below takes seconds; neither count needs converting.
  for (auto delay : actions.restart_delays) steps.push_back({SC_ACTION_RESTART, clamp_dword(delay.count())});
  // The reboot message and the command (null: unchanged) serve other kinds of action.
  SERVICE_FAILURE_ACTIONSW fa{};
  fa.dwResetPeriod = clamp_dword(actions.reset_period.count());
  fa.cActions = static_cast<DWORD>(steps.size());
  fa.lpsaActions = steps.empty() ? nullptr : steps.data();
  if (!::ChangeServiceConfig2W(svc->get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa))
    return win::last_error_status("cannot set the failure actions of '" + name + "'");
  return {};
}

Status set_failure_actions_on_error_stop(const std::string& name, bool on) {
  auto svc = open_for_change(name);
  if (!svc.ok()) return svc.status();
  SERVICE_FAILURE_ACTIONS_FLAG flag{on ? TRUE : FALSE};
  if (::ChangeServiceConfig2W(svc->get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) return {};
  // Read at once, before building a message makes other calls that could replace the thread's last
  // error.
  DWORD code = ::GetLastError();
  // The service manager does not know this level (Windows before Vista; Wine).
  if (code == ERROR_INVALID_LEVEL)
    return Status(Errc::unsupported, "the service manager has no failure-actions flag: " + win::error_text(code));
  return win::status_from_win32(code, "cannot set the failure-actions flag of '" + name + "'");
}

}  // namespace zerlin::platform
