#pragma once
// Who owns a file or folder and who else may change it, and locking the program
// folder down to the system and the administrators.
//
// Windows: the owner and the allow entries of the discretionary ACL.
// POSIX: the owner and the mode bits (group and world write); POSIX ACLs show
// only through the group bits, which then hold the ACL's mask.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform {

// The standing an account has with the program folder.
enum class Principal {
  other,                // an account or group with no standing of its own
  system,               // LocalSystem, S-1-5-18; POSIX: root
  administrators,       // BUILTIN\Administrators, S-1-5-32-544
  trusted_installer,    // NT SERVICE\TrustedInstaller
  users,                // BUILTIN\Users, S-1-5-32-545
  authenticated_users,  // NT AUTHORITY\Authenticated Users, S-1-5-11
  everyone,             // Everyone, S-1-1-0; POSIX: every user (world-writable)
  owner,                // stands for the entry's owner: OWNER RIGHTS (S-1-3-4), CREATOR OWNER (S-1-3-0)
};

struct Account {
  Principal principal = Principal::other;
  std::string id;    // Windows: the SID ("S-1-5-32-545"); POSIX: "uid 1000", "gid 50", "others"
  std::string name;  // as the system names it ("BUILTIN\Users", localised; "bob", "group staff"); the id when unknown
};

// The standing of a SID written as text: "S-1-5-18" -> system, ...; other for the rest.
Principal principal_of_sid(std::string_view sid);

enum class EntryKind { file, directory, link, other };

struct FileSecurity {
  EntryKind kind = EntryKind::other;
  Account owner;
  // The accounts that may change the entry, besides what its owner may always do.
  // Windows: each account that an allow entry applying to this entry grants a write
  // right (data, append, add file or folder, delete, delete child, change rights or
  // owner, generic write or all), once, in the ACL's order; a NULL DACL gives
  // Everyone. Deny entries are not weighed: the list may name more than can write.
  // POSIX: the group when group-writable, "others" when world-writable; none for a
  // link, whose own mode means nothing.
  std::vector<Account> writers;
  // kind == link (a symbolic link; Windows: also a junction): where it leads,
  // absolute; empty when that cannot be read (Windows: a link to nothing).
  std::string link_target;
};

class FileSecurityReader {
 public:
  virtual ~FileSecurityReader() = default;
  // The entry at `path` itself: a link is described, not followed. Errc::not_found
  // (or not_a_directory) when there is no such entry.
  virtual Result<FileSecurity> read(const std::string& path) = 0;
  // The account this process runs as.
  virtual Result<Account> process_account() = 0;
};

FileSecurityReader& system_file_security();

// Locks `folder` down: owner Administrators and a protected DACL (nothing inherited
// from the parent) of SYSTEM and Administrators with full control and Users with
// read and execute, inherited by subfolders and files; every entry below it gets
// the same owner and only the inherited entries (links are changed themselves,
// never followed). `private_files` (names in `folder`; missing ones are skipped)
// get SYSTEM and Administrators only, protected. Every entry is tried; the first
// failure is returned, with the number of others.
// POSIX: Errc::unsupported. There the build installs no service; the modes of the
// folder are set by whoever installs it, and the check shows the chmod to use.
Status secure_program_folder(const std::string& folder, const std::vector<std::string>& private_files);

}  // namespace zerlin::platform
