#pragma once
// The service object: construction, the stop request, the run, and the run-mode
// controller `main`.
#include <functional>
#include <string>

#include "base/run_state.h"
#include "platform/service_host.h"

namespace zerlin::service {

platform::ServiceIdentity service_identity();

class Service final : public platform::ServiceApp, public ServiceState {
 public:
  void construct() override;
  void run() override { SvcDoRun(); }
  void stop() override { SvcStop(); }

  void SvcStop();
  void SvcDoRun();
  // The run-mode controller.
  void main();

  // The collection and the validation loop; tests replace them.
  std::function<void()> collect;
  std::function<void(const std::string& config_name, const std::string& folder_name, const std::string& exe_name,
                     ServiceState& service)>
      validate;

  Service();
};

}  // namespace zerlin::service
