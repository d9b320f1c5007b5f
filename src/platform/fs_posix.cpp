#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace zerlin::platform {
namespace {

using internal::quote_path;

// Where a write to `path` lands: the end of its chain of symbolic links (`path`
// itself when it is no link, or when nothing is there yet).
Result<std::string> through_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit for one lookup
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return status_from_errno(errno, "cannot read " + quote_path(path));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(256);
    ssize_t n;
    while ((n = ::readlink(path.c_str(), buf.data(), buf.size())) >= 0 && static_cast<size_t>(n) == buf.size())
      buf.resize(buf.size() * 2);
    if (n < 0) return status_from_errno(errno, "cannot read the link " + quote_path(path));
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target.empty() || target.front() != '/') {
      // Relative to the folder that holds the link.
      const size_t slash = path.rfind('/');
      target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
    path = std::move(target);
  }
  return status_from_errno(ELOOP, "cannot follow " + quote_path(path));
}

// Every entry of the folder open as `dir` (`path` in messages); a link is deleted
// as the link. Each folder is opened relative to its parent without following a
// link, so that an entry swapped for a link meanwhile is not entered either.
Status remove_below(int dir, const std::string& path) {
  const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (!listing) {
    const int err = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return status_from_errno(err, "cannot list " + quote_path(path));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int list_err = errno;
  ::closedir(listing);
  if (list_err) return status_from_errno(list_err, "cannot list " + quote_path(path));

  for (const auto& name : names) {
    const std::string child = path + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return status_from_errno(errno, "cannot read " + quote_path(child));
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return status_from_errno(errno, "cannot open " + quote_path(child));
      Status below = remove_below(sub, child);
      ::close(sub);
      if (!below.ok()) return below;
    }
    if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      return status_from_errno(errno, "cannot delete " + quote_path(child));
  }
  return {};
}

}  // namespace

Status replace_file_atomically(const std::string& target_given, std::string_view bytes, const ReplaceOptions& options) {
  // A settings file that is a link stays one: the file it leads to is replaced.
  auto resolved = options.replace_links ? Result<std::string>(target_given) : through_links(target_given);
  if (!resolved.ok()) return resolved.status();
  const std::string target = std::move(*resolved);
  // lstat: a link left in place (replace_links) lends the new file none of its target's rights.
  struct stat old {};
  const bool has_old = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::random_device rd;
  const std::string tmp = temporary_name(target, rd());
  // O_EXCL: a name that already exists is someone else's file, never written into;
  // O_CLOEXEC: a program launched meanwhile does not inherit the descriptor.
  // 0600 while the rights are not yet those of the old file, so that the bytes are
  // never open to more accounts than the file they replace; 0644 (less the umask)
  // for a new file: the rights a new settings file gets anyway.
  if (Status f = internal::injected_fault(FileStep::create, tmp); !f.ok())
    return f.with_context("cannot create " + quote_path(tmp));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.secret || has_old ? 0600 : 0644);
  if (fd < 0) return status_from_errno(errno, "cannot create " + quote_path(tmp));
  auto discard = [&](const Status& failure) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return failure;
  };
  auto fail = [&](int err, const std::string& step) { return discard(status_from_errno(err, step)); };
  if (has_old && !options.secret) {
    // The owner first (a change of owner clears set-id bits). Only root may give a
    // file away; otherwise the group alone, where this user is in it, and the
    // mode bits in any case.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0)
      return fail(errno, "cannot keep the rights of " + quote_path(target) + " on " + quote_path(tmp));
  }
  if (Status f = internal::injected_fault(FileStep::write, tmp); !f.ok())
    return discard(f.with_context("cannot write " + quote_path(tmp)));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, "cannot write " + quote_path(tmp));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename does: a crash leaves the old or the new file.
  if (Status f = internal::injected_fault(FileStep::flush, tmp); !f.ok())
    return discard(f.with_context("cannot flush " + quote_path(tmp)));
  if (::fsync(fd) != 0) return fail(errno, "cannot flush " + quote_path(tmp));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno, "cannot flush " + quote_path(tmp));
  if (Status f = internal::injected_fault(FileStep::rename, target); !f.ok())
    return discard(f.with_context("cannot rename " + quote_path(tmp) + " to " + quote_path(target)));
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    return fail(errno, "cannot rename " + quote_path(tmp) + " to " + quote_path(target));
  return {};
}

Status remove_tree(const std::string& path) {
  if (Status f = internal::injected_fault(FileStep::remove, path); !f.ok())
    return f.with_context("cannot delete " + quote_path(path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return status_from_errno(errno, "cannot read " + quote_path(path));
  }
  if (S_ISDIR(st.st_mode)) {
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return status_from_errno(errno, "cannot open " + quote_path(path));
    Status below = remove_below(dir, path);
    ::close(dir);
    if (!below.ok()) return below;
  }
  // A link (or a file) is unlinked itself: what it leads to stays.
  if ((S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0 && errno != ENOENT)
    return status_from_errno(errno, "cannot delete " + quote_path(path));
  return {};
}

namespace internal {

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace internal

}  // namespace zerlin::platform
