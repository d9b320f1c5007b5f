#include "platform/file_security.h"
#include "platform/file_security_internal.h"
#include "platform/win_security.h"
#include "platform/win_support.h"

#include <aclapi.h>
#include <sddl.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace zerlin::platform {
namespace {

using win::LocalMemory;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 'path', for a failure's context.
std::string quoted(std::string path) {
  path.insert(path.begin(), '\'');
  path += '\'';
  return path;
}
std::string quoted(const std::wstring& path) { return quoted(win::narrow(path)); }

// Rights that let an account change what the service loads or runs: the data
// (FILE_WRITE_DATA is also FILE_ADD_FILE, FILE_APPEND_DATA also FILE_ADD_SUBDIRECTORY),
// the entry itself, its rights or its owner. Attributes and extended attributes
// are left out: they do not change what runs.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "(unreadable SID)";
  LocalMemory owned(text);
  return win::narrow(text);
}

// The account of `sid`, named "DOMAIN\name" as the system names it (localised).
Account account_of(PSID sid) {
  Account a;
  a.id = sid_text(sid);
  a.principal = principal_of_sid(a.id);
  DWORD name_len = 0, domain_len = 0;
  SID_NAME_USE use;
  ::LookupAccountSidW(nullptr, sid, nullptr, &name_len, nullptr, &domain_len, &use);
  if (name_len) {
    std::wstring name(name_len, L'\0');
    std::wstring domain(domain_len ? domain_len : 1, L'\0');
    if (::LookupAccountSidW(nullptr, sid, name.data(), &name_len, domain.data(), &domain_len, &use)) {
      name.resize(name_len);  // without the terminating NUL on success
      domain.resize(domain_len);
      a.name = win::narrow(domain.empty() ? name : domain + L"\\" + name);
    }
  }
  if (a.name.empty()) a.name = a.id;  // an account of another machine, or a deleted one
  return a;
}

Result<std::vector<BYTE>> well_known_sid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return win::last_error_status("a well-known SID");
  sid.resize(size);
  return sid;
}

std::vector<Account> writers_of(PACL dacl) {
  std::vector<Account> out;
  if (!dacl) {  // no DACL at all: everyone may do everything
    auto world = well_known_sid(WinWorldSid);
    out.push_back(world.ok() ? account_of(world->data()) : Account{Principal::everyone, "S-1-1-0", "Everyone"});
    return out;
  }
  ACL_SIZE_INFORMATION info{};
  if (!::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return out;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // only passed on to new children
    // A conditional (callback) entry may allow: weighed as if it did. Its layout
    // begins like the plain one's.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!(allow->Mask & kWriteRights)) continue;
    Account a = account_of(&allow->SidStart);
    bool listed = false;
    for (const auto& w : out) listed = listed || w.id == a.id;
    if (!listed) out.push_back(std::move(a));
  }
  return out;
}

// Where the link `link` finally leads; empty when it leads nowhere.
std::string final_path(const std::wstring& link) {
  win::ScopedKernelHandle target(::CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target) return {};
  return win::narrow(win::final_path(target.get()));
}

class WinFileSecurity final : public FileSecurityReader {
 public:
  // Through a handle opened on the entry itself: GetNamedSecurityInfoW would follow
  // a link and describe its target, while whoever may change the link may
  // redirect it.
  Result<FileSecurity> read(const std::string& path) override {
    const std::wstring wpath = win::widen(path);
    win::ScopedKernelHandle h(::CreateFileW(wpath.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return win::last_error_status(quoted(path));
    FileSecurity s;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag))
        s.kind = EntryKind::link;
      else
        s.kind = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::file;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = ::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return win::status_from_win32(rc, quoted(path));
    LocalMemory hold(sd);
    s.owner = owner ? account_of(owner) : Account{Principal::other, "", "(no owner)"};
    s.writers = writers_of(dacl);
    if (s.kind == EntryKind::link) s.link_target = final_path(wpath);
    return s;
  }

  Result<Account> process_account() override {
    win::ScopedKernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.out()))
      return win::last_error_status("the process token");
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size ? size : sizeof(TOKEN_USER));
    if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size))
      return win::last_error_status("the process token's user");
    return account_of(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
  }
};

// --- securing -----------------------------------------------------------------------

// The descriptors, in SDDL. O:BA owner Administrators; D: the DACL, P protected (nothing
// inherited from above), AI its inherited entries came by inheritance; each entry
// allows SYSTEM (SY) or Administrators (BA) full control (FA), Users (BU) read and
// execute (0x1200a9: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE); OICI passes it on to
// files and folders, ID marks it inherited.
constexpr const char* kFolderSddl = "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr const char* kSubfolderSddl = "O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";
constexpr const char* kFileSddl = "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";
const std::string kPrivateSddl = std::string("O:BA") + win::kPrivateDacl;

// SeRestorePrivilege and SeTakeOwnershipPrivilege, which administrators hold but
// have disabled, let the walk re-own and re-protect an entry whose DACL shuts the
// administrators out (a file planted by whoever could write there may do so).
// Enabled while the object lives, then put back.
class Privileges {
 public:
  Privileges() {
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.out())) return;
    for (const wchar_t* name : {L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"}) {
      TOKEN_PRIVILEGES want{};
      want.PrivilegeCount = 1;
      want.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (!::LookupPrivilegeValueW(nullptr, name, &want.Privileges[0].Luid)) continue;
      TOKEN_PRIVILEGES before{};
      DWORD size = sizeof before;
      if (::AdjustTokenPrivileges(token_.get(), FALSE, &want, sizeof before, &before, &size) &&
          ::GetLastError() == ERROR_SUCCESS)
        previous_.push_back(before);
    }
  }
  ~Privileges() {
    for (auto& p : previous_) ::AdjustTokenPrivileges(token_.get(), FALSE, &p, 0, nullptr, nullptr);
  }
  Privileges(const Privileges&) = delete;
  Privileges& operator=(const Privileges&) = delete;

 private:
  win::ScopedKernelHandle token_;
  std::vector<TOKEN_PRIVILEGES> previous_;
};

// Owner and DACL of one entry, through a handle opened on it (on the link itself
// when `itself`).
Status apply_change(const internal::SecurityChange& change) {
  auto descriptor = win::descriptor_from_sddl(change.sddl);
  if (!descriptor.ok()) return descriptor.status();
  PSECURITY_DESCRIPTOR sd = descriptor->get();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorControl(sd, &control, &revision))
    return win::last_error_status("the descriptor " + change.sddl);

  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (change.itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  win::ScopedKernelHandle h(::CreateFileW(win::widen(change.path).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                          kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h) return win::last_error_status(quoted(change.path));
  const SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                    ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD rc = ::SetSecurityInfo(h.get(), SE_FILE_OBJECT, info, owner, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return win::status_from_win32(rc, quoted(change.path));
  return {};
}

// The changes below the folder: each is tried; the first failure is kept and the
// others counted.
struct Walk {
  const std::function<Status(const internal::SecurityChange&)>& apply;
  Status first;
  int more = 0;

  void change(const std::wstring& path, const char* sddl, bool itself) {
    record(apply({win::narrow(path), sddl, itself}));
  }
  void record(Status s) {
    if (s.ok()) return;
    if (first.ok())
      first = std::move(s);
    else
      ++more;
  }
  Status outcome() const {
    if (more == 0) return first;
    return Status(first.code(), first.message() + " (and " + std::to_string(more) + " more entr" +
                                    (more == 1 ? "y" : "ies") + " below the folder)");
  }
};

// Every entry below `dir`, each folder before what it holds, so that what an entry
// inherits is in place above it. Links and other reparse points are changed
// themselves and not entered.
void reset_below(const std::wstring& dir, Walk& walk) {
  WIN32_FIND_DATAW fd{};
  win::ScopedFind find(
      ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  if (!find) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) walk.record(win::status_from_win32(err, quoted(dir)));
    return;
  }
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = dir + L"\\" + name;
    const bool folder = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool reparse = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    walk.change(path, folder ? kSubfolderSddl : kFileSddl, true);
    if (folder && !reparse) reset_below(path, walk);
  } while (::FindNextFileW(find.get(), &fd));
  if (const DWORD err = ::GetLastError(); err != ERROR_NO_MORE_FILES)
    walk.record(win::status_from_win32(err, quoted(dir)));
}

}  // namespace

FileSecurityReader& system_file_security() {
  static WinFileSecurity reader;
  return reader;
}

Status secure_program_folder(const std::string& folder, const std::vector<std::string>& private_files) {
  Privileges privileges;
  return internal::secure_program_folder_with(folder, private_files, apply_change);
}

namespace win {

Result<LocalMemory> descriptor_from_sddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(widen(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr))
    return last_error_status("the descriptor " + sddl);
  return LocalMemory(sd);
}

}  // namespace win

namespace internal {

Status secure_program_folder_with(const std::string& folder, const std::vector<std::string>& private_files,
                                  const std::function<Status(const SecurityChange&)>& apply) {
  const std::wstring root = win::widen(folder);
  // The folder the service runs from, through any link that leads to it.
  if (Status s = apply({folder, kFolderSddl, false}); !s.ok()) return s;
  Walk walk{apply, {}, 0};
  reset_below(root, walk);
  for (const auto& name : private_files) {
    const std::wstring path = root + L"\\" + win::widen(name);
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    walk.change(path, kPrivateSddl.c_str(), true);
  }
  return walk.outcome();
}

}  // namespace internal

}  // namespace zerlin::platform
