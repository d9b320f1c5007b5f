/*
 * Describes an entry from one lstat, whose mode bits decide its kind and its writers. Owner and
 * group ids are turned into names through the system's user and group databases, with the number
 * standing in when a lookup fails. A link returns early with its target and no writers. Locking
 * the folder down is refused with Errc::unsupported.
 */
#include "platform/file_security.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/path.h"

namespace zerlin::platform {
namespace {

std::string user_name(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // An unknown uid may return 0 with `found` null, so both are tested. The name lies in `buf` and
  // is copied out on return.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
  std::vector<char> buf(16384);
  group gr{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found && found->gr_name)
    return found->gr_name;
  // Only the number, because read puts "group " before it: a nameless gid 50 shows as "group 50".
  return std::to_string(gid);
}

Account user_account(uid_t uid) {
  return {uid == 0 ? Principal::system : Principal::other, "uid " + std::to_string(uid), user_name(uid)};
}

// The text of the link at `path`, made absolute against the link's folder.
Result<std::string> link_target_of(const std::string& path) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return status_from_errno(errno, "'" + path + "'");
    // readlink cuts a long target silently and adds no NUL, so a full buffer may hold a cut text:
    // 256 bytes read into 256 are read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      std::filesystem::path target(std::string(buf.data(), static_cast<size_t>(n)));
      // A link /a/b/l holding "../c" gives /a/b/../c, which the next line folds to /a/c by text
      // alone, without consulting the file system.
      if (target.is_relative()) target = to_path(path).parent_path() / target;
      return from_path(target.lexically_normal());
    }
    buf.resize(buf.size() * 2);
  }
}

class PosixFileSecurity final : public FileSecurityReader {
 public:
  Result<FileSecurity> read(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return status_from_errno(errno, "'" + path + "'");
    FileSecurity s;
    s.owner = user_account(st.st_uid);
    if (S_ISLNK(st.st_mode)) {
      s.kind = EntryKind::link;
      auto target = link_target_of(path);
      if (!target.ok()) return target.status();
      s.link_target = std::move(*target);
      return s;
    }
    s.kind = S_ISDIR(st.st_mode) ? EntryKind::directory : S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
    if (st.st_mode & S_IWGRP)
      s.writers.push_back({Principal::other, "gid " + std::to_string(st.st_gid), "group " + group_name(st.st_gid)});
    if (st.st_mode & S_IWOTH) s.writers.push_back({Principal::everyone, "others", "others"});
    return s;
  }

  Result<Account> process_account() override { return user_account(::geteuid()); }
};

}  // namespace

FileSecurityReader& system_file_security() {
  static PosixFileSecurity reader;
  return reader;
}

Status secure_program_folder(const std::string&, const std::vector<std::string>&) {
  return Status(Errc::unsupported,
                "this build installs no service, so the program folder's modes are left to whoever "
                "installs it (chmod -R go-w on the folder; diagnose shows the command)");
}

}  // namespace zerlin::platform
