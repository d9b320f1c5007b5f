#include <atomic>
#include <cstdlib>

#include "platform/host.h"
#include "platform/testing.h"

namespace zerlin::platform {
namespace {
std::atomic<ExitHook> g_hook{nullptr};
}

void exit_process(int code) {
  if (ExitHook h = g_hook.load()) h(code);
  std::_Exit(code);
}

void set_exit_hook_for_testing(ExitHook hook) { g_hook.store(hook); }

}  // namespace zerlin::platform
