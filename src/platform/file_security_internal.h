#pragma once
// Exposed for tests (Windows): the changes secure_program_folder makes, one entry at
// a time, so that a test sees the walk and the descriptors where the file system
// keeps none (Wine makes them up from the Unix mode bits).
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform::internal {

struct SecurityChange {
  std::string path;
  std::string sddl;  // the entry's new owner and DACL, "O:BAD:P(A;OICI;FA;;;SY)..."
  bool itself;       // a link is changed, not its target
  bool operator==(const SecurityChange&) const = default;
};

// secure_program_folder with `apply` making each change, in order: the folder, then
// every entry below it (each folder before what it holds), then the private files.
// A failed change does not stop the others.
Status secure_program_folder_with(const std::string& folder, const std::vector<std::string>& private_files,
                                  const std::function<Status(const SecurityChange&)>& apply);

}  // namespace zerlin::platform::internal
