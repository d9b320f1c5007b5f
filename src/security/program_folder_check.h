#pragma once
// The program folder is the service's trust boundary: the service runs as
// LocalSystem (root) and loads or starts what lies there, so whoever else may change
// those files or folders may run code as the service. This check finds every such
// path and account; the service logs them and diagnose shows how to fix them.
#include <string>
#include <vector>

#include "platform/file_security.h"

namespace zerlin::security {

// Whose rules apply: Windows (SYSTEM, Administrators and TrustedInstaller are
// trusted) or POSIX (root and the account this process runs as, the service's own).
enum class Style { windows, posix };
Style native_style();

// What the service loads, runs and reads, by the names its settings give.
struct ProgramFiles {
  std::string folder;         // the program folder
  std::string library_name;   // the priority library in it
  std::string settings_name;  // service.json, which names the programs below
  std::string updater_name;   // in the updater folder; empty: none is configured
  std::string reboot_file;    // in the program folder (may be absolute); empty: none
  Style style = native_style();
};

enum class Why {
  may_write,  // the account may change the entry
  owner,      // the entry belongs to the account, which may always change its rights
};

struct Finding {
  std::string path;
  std::string account;  // the account's name
  Why why = Why::may_write;
};

struct Checked {
  std::string path;
  bool exists = false;
  std::string error;  // non-empty: the rights could not be read
  platform::FileSecurity security;
};

struct FolderCheck {
  std::vector<Checked> checked;      // every path looked at, in order
  std::vector<Finding> findings;     // in the order of the paths
  platform::Account checked_as;      // the process's account (id empty when unknown)
  bool unreadable() const;           // some path's rights could not be read
};

// Looks at the program folder, its updater folder, the priority library, the
// settings file, the updater and the reboot script (and the folders holding those
// two when they lie elsewhere), following links to their targets and the folders
// holding them. A path that does not exist is no finding: whoever could create it
// may write to the folder above, which is one.
FolderCheck check_program_folder(const ProgramFiles& files, platform::FileSecurityReader& reader);

// The service log's WARNING (Russian): each path with its accounts. Empty when
// nothing was found.
std::string warning_text(const FolderCheck& check);
// The service log's WARNING for paths whose rights could not be read; empty when none.
std::string unreadable_text(const FolderCheck& check);

// diagnose's lines: each path with its owner and who else may write.
std::vector<std::string> report_lines(const FolderCheck& check);
// diagnose's PROBLEM text, with the command that fixes it. Empty when nothing was
// found.
std::string problem_text(const FolderCheck& check, const ProgramFiles& files);

}  // namespace zerlin::security
