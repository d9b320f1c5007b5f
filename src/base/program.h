#pragma once
// Program-wide facts: the version and the program folder. Every relative path of
// the service is taken from the program folder, never from the working folder.
#include <optional>
#include <string>

namespace zerlin {

inline constexpr const char* version = "2.1.1.6";

// The updater's folder, in the program folder.
inline constexpr const char* updater_folder = "updater";

// The program folder (absolute folder of the running executable), worked out once.
// When the executable's path cannot be read, the working folder stands in (for a
// service that is the system folder): see program_folder_fallback().
const std::string& program_folder();

// Why the working folder stands in for the program folder, for the start's log;
// nothing when the program folder is the executable's.
std::optional<std::string> program_folder_fallback();

}  // namespace zerlin
