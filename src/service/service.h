#pragma once
// The service object: construction, the stop request, the run, and the run-mode
// controller `main`.
#include <string>

#include "base/run_state.h"
#include "logging/failure.h"
#include "platform/service_host.h"

namespace zerlin::service {

platform::ServiceIdentity service_identity();

// Why a run ended with an error: the service-specific code the service manager is
// told, and the exit code of a foreground run (README, "Exit codes"). 1 stays the
// code of the critical paths, which end the process at once.
enum class RunFailure : platform::RunOutcome {
  none = 0,
  settings_unreadable = 3,       // service.json cannot be opened or read (no access, a folder)
  settings_not_utf8 = 4,         // service.json is not UTF-8 text
  settings_without_service = 5,  // service.json has no 'service' object
  unexpected = 6,                // any other failure that ended the run
};

// A failure of `main` that ends the run, with its cause.
class RunError : public logging::KindedError {
 public:
  RunError(RunFailure cause, const logging::KindedError& failure) : KindedError(failure), cause_(cause) {}
  [[nodiscard]] RunFailure cause() const { return cause_; }

 private:
  RunFailure cause_;
};

class Service final : public platform::ServiceApp, public ServiceState {
 public:
  void construct() override;
  platform::RunOutcome run() override {
    SvcDoRun();
    return static_cast<platform::RunOutcome>(failure);
  }
  void stop() override { SvcStop(); }

  void SvcStop();
  void SvcDoRun();
  // The run-mode controller.
  void main();

  // Why the last run ended with an error; none after a stop or a run that ended by itself.
  RunFailure failure = RunFailure::none;
};

}  // namespace zerlin::service
