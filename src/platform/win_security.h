#pragma once
// Security descriptors that the program folder's lock-down and the file writer
// share. Private to src/platform (Windows).
#include <memory>
#include <string>

#include "platform/result.h"
#include "platform/win_support.h"

namespace zerlin::platform::win {

struct LocalFreeDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// The DACL of a secret file (fernet.key): SYSTEM (SY) and Administrators (BA) full
// control (FA), protected (P): nothing inherited from the folder.
inline constexpr char kPrivateDacl[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The self-relative descriptor that `sddl` writes out.
Result<LocalMemory> descriptor_from_sddl(const std::string& sddl);

}  // namespace zerlin::platform::win
