// Launching the updater and the reboot script: started, never awaited.
#pragma once
#include <string>

namespace zerlin {

// Starts `file_name` from the folder `folder_name` of the program folder (the
// program folder itself when empty), with that folder as working folder and no
// arguments, and returns at once. Failures are logged, not passed on. Once the
// service is stopping nothing is started (the one line naming it, base/stop.h).
void subprocess_run(const std::string& folder_name, const std::string& file_name);

}  // namespace zerlin
