#pragma once
// What a test may replace in the base room.
#include <string>

namespace zerlin {

// Runs the logic against another program folder (a temporary one).
void set_current_path_for_testing(std::string folder);

}  // namespace zerlin
