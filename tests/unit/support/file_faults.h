#pragma once
// Read failures of the service's own files, as a disk or its rights give them, for
// tests through the platform seam (platform/testing.h).
#include <cerrno>
#include <string>

#include "platform/result.h"
#include "platform/testing.h"

namespace zerlin::test {

struct ReadFault {
  const char* name;
  platform::FileStep step;
  int err;
  const char* reason;  // how the system's message reads
};
inline const ReadFault kReadFaults[] = {
    {"open, no access", platform::FileStep::open, EACCES, "Permission denied (errno 13)"},
    {"open, I/O error", platform::FileStep::open, EIO, "Input/output error (errno 5)"},
    {"read, I/O error", platform::FileStep::read, EIO, "Input/output error (errno 5)"},
    {"read, no access", platform::FileStep::read, EACCES, "Permission denied (errno 13)"},
};

// Fails the first `fault.step` on the file whose path ends with `name`.
inline platform::FileFaultHook fail_once(std::string name, const ReadFault& fault) {
  return [name = std::move(name), fault, left = 1](platform::FileStep step, const std::string& p) mutable {
    if (step != fault.step || !p.ends_with(name) || left == 0) return platform::Status();
    --left;
    return platform::status_from_errno(fault.err);
  };
}

}  // namespace zerlin::test
