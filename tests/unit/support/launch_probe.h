#pragma once
// An updater or reboot script that records its launch: working folder, argument
// count and the run mode that service.json held when it ran.
#include <string>

namespace zerlin::test {

// Writes a script at `script_path` (".bat") that, when run, writes
// "<working folder>\n<argument count>\n" into `marker_name` in its working folder.
void write_probe_script(const std::string& script_path, const std::string& marker_name);

// Waits (up to a few seconds: the launched process runs on its own) for the marker
// and returns its content, or "" when it never appeared.
std::string wait_for_marker(const std::string& marker_path);

}  // namespace zerlin::test
