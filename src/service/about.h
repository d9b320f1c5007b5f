#pragma once
// Program-wide facts: the version and the program folder.
#include <string>

namespace zerlin {

inline constexpr const char* version = "2.1.1.6";

// The program folder (absolute folder of the running executable), worked out once.
const std::string& current_path();
// Tests run the logic against a temporary program folder.
void set_current_path(std::string folder);

}  // namespace zerlin
