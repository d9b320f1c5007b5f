#pragma once
// An updater or reboot script that records its launch: working folder, argument
// count and the run mode that service.json held when it ran.
#include <string>

namespace zerlin::test {

// Writes a script at `script_path` (".bat") that, when run, writes its argument
// count ("0" when it has none) into `marker_name`, a name relative to its working
// folder: where the marker appears shows the working folder it was given.
void write_probe_script(const std::string& script_path, const std::string& marker_name);

// Waits (up to a few seconds: the launched process runs on its own) for the marker
// and returns its content without surrounding blanks, or "" when it never appeared.
std::string wait_for_marker(const std::string& marker_path);

}  // namespace zerlin::test
