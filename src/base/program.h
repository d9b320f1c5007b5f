#pragma once
// Program-wide facts: the version and the program folder. Every relative path of
// the service is taken from the program folder, never from the working folder.
#include <string>

namespace zerlin {

inline constexpr const char* version = "2.1.1.6";

// The program folder (absolute folder of the running executable), worked out once.
const std::string& current_path();

}  // namespace zerlin
