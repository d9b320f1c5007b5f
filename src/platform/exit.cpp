/*
 * Ends the process through std::_Exit, which skips atexit handlers and static destructors, after
 * running a test's hook if one is set.
 */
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

ScopedExitHookForTesting::ScopedExitHookForTesting(ExitHook hook) : previous_(g_hook.exchange(hook)) {}
// Scopes must end in reverse order, since each puts back the hook it displaced.
ScopedExitHookForTesting::~ScopedExitHookForTesting() { g_hook.store(previous_); }

}  // namespace zerlin::platform
