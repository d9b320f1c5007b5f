#pragma once
// Exposed for tests: how long a replace waits for a file that another program
// holds.
#include <chrono>
#include <functional>
#include <string>

#include "platform/result.h"
#include "platform/testing.h"

namespace zerlin::platform::internal {

// A path as the failure messages show it: 'path'.
inline std::string quote_path(const std::string& path) { return "'" + path + "'"; }

// The failure of the last system call (errno), after "`what` 'path'"; Errc::other
// when the run-time library kept no reason.
Status errno_failure(const std::string& what, const std::string& path);

// A scanner that opens a file just written holds it for a moment. Pauses of 100,
// 200, 300 and 400 ms: five tries over about a second.
inline constexpr int kHeldTries = 5;
inline constexpr std::chrono::milliseconds kHeldPause{100};

// Whether a failure may be another program holding the file (Windows: an open
// handle without delete sharing shows as a sharing violation or access denied).
bool held_by_another_program(Errc code);

// `attempt` until it succeeds, fails otherwise, or has been tried kHeldTries times,
// pausing through platform::clock() between tries. A failure after more than one
// try says how many.
Status retry_while_held(const std::function<Status()>& attempt);

// Whether `path` itself is a symbolic link (Windows: any reparse point, a junction
// too). Not there, or unreadable: false.
bool is_link(const std::string& path);

// The failure a test put at `step` of the operation on `path`
// (ScopedFileFaultsForTesting), or success.
Status injected_fault(FileStep step, const std::string& path);

}  // namespace zerlin::platform::internal
