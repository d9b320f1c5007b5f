#include "platform/fs.h"

#include "platform/fs_internal.h"
#include "platform/win_security.h"
#include "platform/win_support.h"

#include <aclapi.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace zerlin::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string quote_path(const std::wstring& path) {
  std::string out = "'";
  out += win::narrow(path);
  out += '\'';
  return out;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// "C:\a\b" -> "C:\a" and "b"; "C:\b" -> "C:\" and "b".
std::wstring folder_of(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  if (slash == 2 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, slash);
}
std::wstring name_of(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The final path of `path`, through every link; empty when it cannot be opened.
std::wstring final_path_of(const std::wstring& path) {
  win::ScopedKernelHandle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return h ? win::final_path(h.get()) : std::wstring();
}

// --- deleting ------------------------------------------------------------------------

Status remove_below(const std::wstring& dir, const std::wstring& dir_final);

// Marks the entry open as `h` for deletion (done when the handle closes): the entry
// the handle was opened on, never anything else.
Status delete_by_handle(HANDLE h, const std::wstring& path) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition))
    return win::last_error_status("cannot delete " + quote_path(path));
  return {};
}

// Deletes `path` and what it holds. `listed`: its attributes as its folder's listing
// shows them; `folder_final`: the final path of that folder (empty: unknown).
//
// libstdc++'s filesystem takes a junction or a directory link for a folder and
// empties what it leads to; here every entry is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and deleted through that handle, so a reparse
// point is deleted as one.
Status remove_entry(const std::wstring& path, DWORD listed, const std::wstring& folder_final) {
  auto open = [&](DWORD access, DWORD share, win::ScopedKernelHandle& h, FILE_ATTRIBUTE_TAG_INFO& tag) -> Status {
    h.reset(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return win::last_error_status("cannot open " + quote_path(path));
    if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
      return win::last_error_status("cannot read " + quote_path(path));
    return {};
  };
  auto gone = [](const Status& s) { return s.code() == Errc::not_found; };

  std::wstring final;
  {
    // A first look through a handle that shares no deletion: nobody can swap the entry
    // for a link while it is looked at and emptied. It asks no DELETE access itself,
    // because listing a folder (FindFirstFileExW) opens it without delete sharing and
    // would be refused (Wine does so).
    win::ScopedKernelHandle look;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (Status s = open(FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, look, tag); !s.ok())
      return gone(s) ? Status() : s;
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Not a reparse point once opened. If the listing showed one, or the handle has
      // another name than the entry, the system opened what a link leads to (Wine does
      // so with a Unix link, and shows a link to a file as that file): deleting through
      // it would delete the target.
      final = win::final_path(look.get());
      const bool elsewhere =
          !folder_final.empty() && !final.empty() && !same_path(final, folder_final + L"\\" + name_of(path));
      if ((listed & FILE_ATTRIBUTE_REPARSE_POINT) || elsewhere)
        return Status(Errc::unsupported, quote_path(path) +
                                             " is a link that this system cannot open as itself: it is left in "
                                             "place, and what it leads to is untouched");
      if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (Status s = remove_below(path, final); !s.ok()) return s;
      }
    }
  }
  // Opened again to be deleted through the handle: a reparse point as one; anything
  // else only when it is still the entry looked at.
  win::ScopedKernelHandle h;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (Status s = open(DELETE | FILE_READ_ATTRIBUTES, kShareAll, h, tag); !s.ok()) return gone(s) ? Status() : s;
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !final.empty() &&
      !same_path(win::final_path(h.get()), final))
    return Status(Errc::unsupported, quote_path(path) + " changed while it was deleted: it is left in place");
  return delete_by_handle(h.get(), path);
}

Status remove_below(const std::wstring& dir, const std::wstring& dir_final) {
  struct Listed {
    std::wstring name;
    DWORD attributes;
  };
  std::vector<Listed> entries;
  {
    WIN32_FIND_DATAW fd{};
    win::ScopedFind find(
        ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (!find) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND) return {};
      return win::status_from_win32(err, "cannot list " + quote_path(dir));
    }
    do {
      const std::wstring name = fd.cFileName;
      if (name != L"." && name != L"..") entries.push_back({name, fd.dwFileAttributes});
    } while (::FindNextFileW(find.get(), &fd));
    if (const DWORD err = ::GetLastError(); err != ERROR_NO_MORE_FILES)
      return win::status_from_win32(err, "cannot list " + quote_path(dir));
  }
  for (const auto& e : entries)
    if (Status s = remove_entry(dir + L"\\" + e.name, e.attributes, dir_final); !s.ok()) return s;
  return {};
}

// --- replacing -----------------------------------------------------------------------

// Where a write to `path` lands: the file that the links on the way lead to when it
// exists, else `path`. The path is compared with its folder's final path, because
// Wine reports a Unix link to a file as that file.
std::wstring through_links(const std::wstring& path) {
  const std::wstring final = final_path_of(path);
  if (final.empty()) return path;
  const std::wstring folder_final = final_path_of(folder_of(path));
  if (!folder_final.empty() && same_path(final, folder_final + L"\\" + name_of(path))) return path;
  return final;
}

// The owner and DACL of the file that is replaced.
struct Rights {
  win::LocalMemory descriptor;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  bool is_protected = false;
};

// nullopt: there is no old file.
Result<std::optional<Rights>> rights_of(const std::wstring& path) {
  win::ScopedKernelHandle h(::CreateFileW(path.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::optional<Rights>();
    return win::status_from_win32(err, "cannot read the rights of " + quote_path(path));
  }
  Rights r;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = ::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &r.owner, nullptr, &r.dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return win::status_from_win32(rc, "cannot read the rights of " + quote_path(path));
  r.descriptor.reset(sd);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(sd, &control, &revision)) r.is_protected = control & SE_DACL_PROTECTED;
  return std::optional<Rights>(std::move(r));
}

// The old file's DACL (and its protection) on the new one, and its owner where this
// process may give the file to that owner (SYSTEM and administrators may set
// Administrators; another account needs the restore privilege): the DACL decides
// who may read the file.
Status keep_rights(HANDLE file, const Rights& r) {
  const SECURITY_INFORMATION dacl_info =
      DACL_SECURITY_INFORMATION |
      (r.is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  DWORD rc = ::SetSecurityInfo(file, SE_FILE_OBJECT, dacl_info | (r.owner ? OWNER_SECURITY_INFORMATION : 0), r.owner,
                               nullptr, r.dacl, nullptr);
  if (rc == ERROR_INVALID_OWNER || rc == ERROR_ACCESS_DENIED || rc == ERROR_PRIVILEGE_NOT_HELD)
    rc = ::SetSecurityInfo(file, SE_FILE_OBJECT, dacl_info, nullptr, nullptr, r.dacl, nullptr);
  return rc == ERROR_SUCCESS ? Status() : win::status_from_win32(rc);
}

Status win32_call(BOOL ok) { return ok ? Status() : win::last_error_status(); }

Status write_all(HANDLE file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count; 1 GiB per call stays far below its limit.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return win::last_error_status();
    done += written;
  }
  return {};
}

}  // namespace

Status replace_file_atomically(const std::string& target_given, std::string_view bytes, const ReplaceOptions& options) {
  // A settings file that is a link stays one: the file it leads to is replaced.
  const std::wstring wtarget =
      options.replace_links ? win::widen(target_given) : through_links(win::widen(target_given));
  std::optional<Rights> old;
  // A link left in place (replace_links) lends the new file none of its target's rights.
  if (!options.secret && !(options.replace_links && internal::is_link(target_given))) {
    auto read = rights_of(wtarget);
    if (!read.ok()) return read.status();
    old = std::move(*read);
  }
  win::LocalMemory secret_descriptor;
  if (options.secret) {
    auto made = win::descriptor_from_sddl(win::kPrivateDacl);
    if (!made.ok()) return made.status();
    secret_descriptor = std::move(*made);
  }
  SECURITY_ATTRIBUTES secret_attributes{sizeof(SECURITY_ATTRIBUTES), secret_descriptor.get(), FALSE};

  std::random_device rd;
  const std::wstring wtmp = win::widen(temporary_name(win::narrow(wtarget), rd()));
  // Share mode 0: nobody reads the temporary while it is half written; CREATE_NEW:
  // a name that already exists is someone else's file, never written into. A
  // secret file is owner-only from its creation on.
  if (Status f = internal::injected_fault(FileStep::create, win::narrow(wtmp)); !f.ok())
    return f.with_context("cannot create " + quote_path(wtmp));
  win::ScopedKernelHandle h;
  const DWORD access = GENERIC_WRITE | (old ? WRITE_DAC | WRITE_OWNER : 0);
  Status created = internal::retry_while_held([&] {
    h.reset(::CreateFileW(wtmp.c_str(), access, 0, options.secret ? &secret_attributes : nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    return win32_call(static_cast<bool>(h));
  });
  if (!created.ok()) return created.with_context("cannot create " + quote_path(wtmp));
  // After a failure the temporary goes, retried as a scanner may hold it too.
  auto discard = [&](const Status& failure) {
    h.reset();
    (void)internal::retry_while_held([&] { return win32_call(::DeleteFileW(wtmp.c_str())); });
    return failure;
  };
  // Before any byte is written: the data is never open to more accounts than the
  // old file allowed.
  if (old) {
    if (Status kept = keep_rights(h.get(), *old); !kept.ok())
      return discard(kept.with_context("cannot keep the rights of " + quote_path(wtarget) + " on " + quote_path(wtmp)));
  }
  if (Status f = internal::injected_fault(FileStep::write, win::narrow(wtmp)); !f.ok())
    return discard(f.with_context("cannot write " + quote_path(wtmp)));
  if (Status written = write_all(h.get(), bytes); !written.ok())
    return discard(written.with_context("cannot write " + quote_path(wtmp)));
  // The data reaches the disk before the rename does: a crash leaves the old or the new file.
  if (Status f = internal::injected_fault(FileStep::flush, win::narrow(wtmp)); !f.ok())
    return discard(f.with_context("cannot flush " + quote_path(wtmp)));
  if (!::FlushFileBuffers(h.get())) return discard(win::last_error_status("cannot flush " + quote_path(wtmp)));
  h.reset();
  // WRITE_THROUGH: the call returns once the rename itself is on the disk. A scanner
  // holding the old file makes it fail with a sharing violation or access denied.
  if (Status f = internal::injected_fault(FileStep::rename, win::narrow(wtarget)); !f.ok())
    return discard(f.with_context("cannot rename " + quote_path(wtmp) + " to " + quote_path(wtarget)));
  Status renamed = internal::retry_while_held([&] {
    return win32_call(::MoveFileExW(wtmp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  });
  if (!renamed.ok()) return discard(renamed.with_context("cannot rename " + quote_path(wtmp) + " to " + quote_path(wtarget)));
  return {};
}

Status remove_tree(const std::string& path) {
  if (Status f = internal::injected_fault(FileStep::remove, path); !f.ok())
    return f.with_context("cannot delete '" + path + "'");
  std::wstring wpath = win::widen(path);
  std::replace(wpath.begin(), wpath.end(), L'/', L'\\');
  while (wpath.size() > 3 && wpath.back() == L'\\') wpath.pop_back();
  const DWORD attributes = ::GetFileAttributesW(wpath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return win::status_from_win32(err, "cannot read " + quote_path(wpath));
  }
  return remove_entry(wpath, attributes, final_path_of(folder_of(wpath)));
}

namespace internal {

bool is_link(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win::widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace internal

}  // namespace zerlin::platform
