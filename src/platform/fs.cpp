#include "platform/fs.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/fs_internal.h"
#include "platform/path.h"
#include "platform/shared_file.h"

namespace zerlin::platform {

namespace {
constexpr std::string_view kTemporaryMark = ".tmp-";

FileFaultHook& fault_hook() {
  static FileFaultHook hook;
  return hook;
}
}  // namespace

ScopedFileFaultsForTesting::ScopedFileFaultsForTesting(FileFaultHook hook)
    : previous_(std::exchange(fault_hook(), std::move(hook))) {}
ScopedFileFaultsForTesting::~ScopedFileFaultsForTesting() { fault_hook() = std::move(previous_); }

bool is_link(const std::string& path) { return internal::is_link(path); }

Result<std::string> read_file(const std::string& path) {
  if (Status f = internal::injected_fault(FileStep::open, path); !f.ok())
    return f.with_context("cannot open " + internal::quote_path(path));
  SharedFile file;
  if (Status opened = file.open(path); !opened.ok()) return opened;  // names the path
  std::string bytes;
  char buffer[1 << 14];
  for (;;) {
    if (Status f = internal::injected_fault(FileStep::read, path); !f.ok())
      return f.with_context("cannot read " + internal::quote_path(path));
    auto n = file.read(buffer, sizeof buffer);
    if (!n.ok()) return n.status().with_context("cannot read " + internal::quote_path(path));
    if (*n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

Status open_for_reading(std::ifstream& in, const std::string& path) {
  if (Status f = internal::injected_fault(FileStep::open, path); !f.ok())
    return f.with_context("cannot open " + internal::quote_path(path));
  errno = 0;
  in.open(to_path(path), std::ios::binary);
  if (in) return {};
  return internal::errno_failure("cannot open", path);
}

Status read_failure(const std::string& path) { return internal::errno_failure("cannot read", path); }

std::string temporary_name(std::string_view file_name, unsigned random) {
  std::string name(file_name);
  name += kTemporaryMark;
  name += std::to_string(random);
  return name;
}

bool is_temporary_name(std::string_view name) {
  const size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view digits = name.substr(mark + kTemporaryMark.size());
  // std::to_string of an unsigned: 1 to 10 digits.
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

Status remove_temporaries(const std::string& folder, std::vector<std::string>* removed) {
  namespace fs = std::filesystem;
  // A folder that is a link leads elsewhere: what lies there is not ours to sweep.
  if (internal::is_link(folder)) return {};
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(to_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_temporary_name(from_path(it->path().filename()))) continue;
    // Only plain files: this process never makes a link or a folder of that name.
    // (On Windows the listing shows a link as a reparse point, not a regular file.)
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular) found.push_back(it->path());
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    return status_from_error_code(ec, "cannot list '" + folder + "'");
  Status first;
  for (const auto& p : found) {
    // remove_tree deletes the entry itself, never what a link leads to.
    Status s = remove_tree(from_path(p));
    if (s.ok() && removed) removed->push_back(from_path(p));
    if (!s.ok() && first.ok()) first = std::move(s);
  }
  return first;
}

namespace internal {

Status errno_failure(const std::string& what, const std::string& path) {
  const int err = errno;
  if (!err) return Status(Errc::other, what + " " + quote_path(path));
  return status_from_errno(err, what + " " + quote_path(path));
}

Status injected_fault(FileStep step, const std::string& path) {
  const FileFaultHook& hook = fault_hook();
  return hook ? hook(step, path) : Status();
}

bool held_by_another_program(Errc code) { return code == Errc::sharing_violation || code == Errc::access_denied; }

Status retry_while_held(const std::function<Status()>& attempt) {
  Status s = attempt();
  int tries = 1;
  for (; !s.ok() && held_by_another_program(s.code()) && tries < kHeldTries; ++tries) {
    // A plain pause, not cut short by a stop: a write that has begun finishes, and all
    // the pauses of one write come to a second at most.
    clock().sleep_for(kHeldPause * tries);
    s = attempt();
  }
  if (!s.ok() && tries > 1) return Status(s.code(), s.message() + " (tried " + std::to_string(tries) + " times)");
  return s;
}

}  // namespace internal

}  // namespace zerlin::platform
