#pragma once
// What a test may replace in the platform layer. Each setter is process-wide.
#include <string>

namespace zerlin::platform {

class Clock;

// The clock, sleeps and timed waits of the logic; nullptr restores the real clock.
void set_clock_for_testing(Clock* c);

// Called by exit_process instead of ending the process; the hook must not return
// (it throws). nullptr restores the real exit.
using ExitHook = void (*)(int code);
void set_exit_hook_for_testing(ExitHook hook);

// Linux: the folder read in place of /sys when listing serial ports; empty
// restores /sys. No effect on Windows.
void set_serial_ports_root_for_testing(std::string root);

}  // namespace zerlin::platform
