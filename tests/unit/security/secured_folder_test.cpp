// The locked-down program folder read back with GetNamedSecurityInfoW, apart from
// the code that wrote it: a protected DACL of exactly SYSTEM and Administrators
// (full control) and Users (read and execute), inherited by everything below.
//
// SecuredFolderTest.InstalledFolder looks at the folder that ZERLIN_SECURED_FOLDER
// names (tests/wine/program_folder_security_test.sh sets it after `install`).
#ifdef _WIN32
#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/win_support.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/file_security.h"
#include "platform/file_security_internal.h"
#include "support/program_folder.h"

namespace zerlin::platform {
namespace {

constexpr DWORD kFull = 0x1F01FF;         // FILE_ALL_ACCESS
constexpr DWORD kReadExecute = 0x1200A9;  // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
// Marks an entry that files and subfolders below both inherit. A file has nothing below it, so
// kFile carries none of these bits.
constexpr BYTE kOiCi = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// One entry reduced to plain values, so that whole lists can be compared with ==. That comparison
// goes position by position: an entry too many, a missing one or a changed order is a mismatch.
struct Ace {
  std::string sid;
  DWORD mask;
  BYTE flags;
  bool operator==(const Ace&) const = default;
};
// GoogleTest finds this by argument type and uses it when a comparison of entries fails. The cast
// to int matters, as a BYTE would be printed as a character. SYSTEM's entry in a subfolder reads
// {S-1-5-18 mask 0x1f01ff flags 0x13}.
void PrintTo(const Ace& a, std::ostream* os) {
  *os << "{" << a.sid << " mask 0x" << std::hex << a.mask << " flags 0x" << int(a.flags) << std::dec << "}";
}

// What the expectations need of a security descriptor, copied out so that it outlives the system's
// buffer. Look at error first: after a failure the other fields hold just their defaults.
struct Descriptor {
  static Descriptor failed(std::string why) {
    Descriptor d;
    d.error = std::move(why);
    return d;
  }
  std::string error;  // non-empty: it could not be read
  std::string owner;
  // True when entries of the parent folder are kept from flowing into this DACL.
  bool is_protected = false;
  // Tells a null DACL, which lets everyone do anything, from an empty one, which lets nobody in.
  // In both cases aces is empty.
  bool has_dacl = false;
  std::vector<Ace> aces;
};

// The textual form of a SID, which unlike an account name does not depend on the system's
// language. A null or unconvertible SID gives "?", which equals no expected SID, so the comparison
// fails instead of the test crashing.
std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = win::narrow(text);
  ::LocalFree(text);
  return out;
}

// The owner, the protection and the entries of a descriptor.
Descriptor describe(PSECURITY_DESCRIPTOR sd) {
  Descriptor d;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  // Both calls hand out pointers into sd rather than copies, so the caller may free sd only after
  // this function has returned. By then the SIDs have been turned into strings.
  if (!::GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    d.error = win::last_error_text();
    return d;
  }
  d.owner = sid_text(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(sd, &control, &revision)) d.is_protected = control & SE_DACL_PROTECTED;
  d.has_dacl = dacl != nullptr;
  // The test of dacl belongs to the loop condition because a null DACL has no AceCount to read.
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    // An entry of another kind must not be overlooked. A deny entry, type 1, becomes "(type 1)"
    // with mask 0, which matches none of the expected lists.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      d.aces.push_back({"(type " + std::to_string(header->AceType) + ")", 0, header->AceFlags});
      continue;
    }
    auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID lies inside the entry itself and SidStart is its first part, so the address of that
    // member serves as the PSID.
    d.aces.push_back({sid_text(&allow->SidStart), allow->Mask, header->AceFlags});
  }
  return d;
}

// Asks for the owner and the DACL alone. The separate output pointers stay null because describe
// takes everything from sd, which is one allocation freed here once it has been copied.
Descriptor read_back(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = win::widen(path);
  const DWORD rc = ::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                           nullptr, nullptr, &sd);
  // This call returns its error code directly, so the text is made from rc and not from the
  // thread's last error.
  if (rc != ERROR_SUCCESS) return Descriptor::failed(win::error_text(rc));
  Descriptor d = describe(sd);
  ::LocalFree(sd);
  return d;
}

// Turns the text that the walk hands to its callback into the same form as a descriptor read from
// disk, so expect_descriptor can judge both. Text that does not parse ends up in error, with the
// text itself.
Descriptor from_sddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(win::widen(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr))
    return Descriptor::failed("not SDDL: " + sddl);
  Descriptor d = describe(sd);
  ::LocalFree(sd);
  return d;
}

// Whether this file system keeps a descriptor at all: Wine keeps it in an extended
// attribute of the Unix file and, where there are none, makes one up from the
// mode bits. A DACL of Backup Operators only would never be made up.
bool descriptors_are_kept(const std::string& folder) {
  // The process id keeps two test processes that look at the same folder from using one probe.
  const std::string probe = join_path(folder, "probe-" + std::to_string(::GetCurrentProcessId()));
  std::ofstream(to_path(probe)) << "x";
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ::CreateWellKnownSid(WinBuiltinBackupOperatorsSid, nullptr, sid, &size);
  // Room for the list header of 8 bytes and one entry of at most 8 + 68 bytes, 84 in all.
  BYTE buf[256];
  auto* acl = reinterpret_cast<PACL>(buf);
  ::InitializeAcl(acl, sizeof buf, ACL_REVISION);
  ::AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ | DELETE, sid);
  std::wstring w = win::widen(probe);
  // Protection keeps out whatever the folder would pass on. Without it the list read back could
  // hold inherited entries as well, and the comparison below would fail on a file system that does
  // keep descriptors.
  const DWORD rc = ::SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, acl, nullptr);
  // Read while the probe still exists. It has to be gone before expect_secured walks the folder,
  // which would judge it like any other entry and find a DACL that fits none of the lists.
  const Descriptor d = read_back(probe);
  ::DeleteFileW(w.c_str());
  // The answer is yes only if the one entry comes back exactly, with no flags. A failed read needs
  // no check of its own, since its empty list already differs.
  return rc == ERROR_SUCCESS && d.aces == std::vector<Ace>{{"S-1-5-32-551", FILE_GENERIC_READ | DELETE, 0}};
}

// The entries of the folder itself: SYSTEM, Administrators and Users, in the order in which they
// must be read back. They are explicit, so INHERITED_ACE is not set.
const std::vector<Ace> kTop = {{"S-1-5-18", kFull, kOiCi}, {"S-1-5-32-544", kFull, kOiCi},
                               {"S-1-5-32-545", kReadExecute, kOiCi}};
// The same three as a subfolder receives them: still passed on further down, and now marked as
// inherited. The flags go from 0x03 to 0x13.
const std::vector<Ace> kSubfolder = {{"S-1-5-18", kFull, kOiCi | INHERITED_ACE},
                                     {"S-1-5-32-544", kFull, kOiCi | INHERITED_ACE},
                                     {"S-1-5-32-545", kReadExecute, kOiCi | INHERITED_ACE}};
// A file gets the same rights, but its entries have nothing to pass on to, which leaves 0x10 as
// the flags.
const std::vector<Ace> kFile = {{"S-1-5-18", kFull, INHERITED_ACE},
                                {"S-1-5-32-544", kFull, INHERITED_ACE},
                                {"S-1-5-32-545", kReadExecute, INHERITED_ACE}};
// A private file has no entry for Users. Its DACL must be protected too, or the read right of
// Users would flow in from the folder.
const std::vector<Ace> kPrivate = {{"S-1-5-18", kFull, 0}, {"S-1-5-32-544", kFull, 0}};

// Used for descriptors read from disk and for those parsed from SDDL. The ASSERT leaves just this
// function, so a descriptor that could not be read gives one failure and the caller goes on to the
// next entry.
void expect_descriptor(const Descriptor& d, const std::vector<Ace>& aces, bool is_protected) {
  ASSERT_EQ(d.error, "");
  // The owner counts as much as the entries, because an owner may rewrite the DACL whatever it
  // grants.
  EXPECT_EQ(d.owner, "S-1-5-32-544") << "owned by Administrators";
  EXPECT_TRUE(d.has_dacl);
  EXPECT_EQ(d.is_protected, is_protected);
  EXPECT_EQ(d.aces, aces);
}

// The folder and everything below it, each entry as it must be.
void expect_secured(const std::string& folder, const std::vector<std::string>& private_files) {
  namespace fs = std::filesystem;
  auto expect = [](const std::string& path, const std::vector<Ace>& aces, bool is_protected) {
    SCOPED_TRACE(path);
    expect_descriptor(read_back(path), aces, is_protected);
  };
  // The iterator below yields what is inside the folder but not the folder itself, so that is
  // checked here. It is also the one place where the chain of inheritance is cut off from above.
  expect(folder, kTop, true);
  int entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(to_path(folder))) {
    const std::string name = from_path(e.path().filename());
    // A private name counts directly in the program folder only. A fernet.key inside updater would
    // be expected to carry the ordinary inherited entries.
    const bool is_private =
        e.path().parent_path() == to_path(folder) &&
        std::find(private_files.begin(), private_files.end(), name) != private_files.end();
    if (is_private)
      expect(from_path(e.path()), kPrivate, true);
    else
      expect(from_path(e.path()), e.is_directory() ? kSubfolder : kFile, false);
    ++entries;
  }
  // Without this an empty folder would pass, as the loop would have nothing to check.
  EXPECT_GT(entries, 0) << "the folder holds entries to look at";
}

class SecuredFolderTest : public test::ProgramFolderTest {};

// Runs the real lock-down on real files and reads every entry back from the disk. One file starts
// with a DACL of its own, to show that old explicit entries and old protection are both removed.
TEST_F(SecuredFolderTest, EverythingBelowEndsWithOnlyTheInheritedEntries) {
  if (!descriptors_are_kept(folder_)) GTEST_SKIP() << "this file system keeps no security descriptors (FAT; Wine makes them up from the Unix mode bits)";
  write_file("zerlin-service.exe", "MZ");
  write_file("fptr10.dll", "MZ");
  write_file("updater/обновление.exe", "MZ");
  write_file("date/глубже/ещё/record.json", "{}");
  write_file("fernet.key", "key\n");
  // A file that carries an explicit entry for Everyone and shuts Administrators out,
  // as one planted by another account might.
  {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, sid, &size));
    BYTE buf[256];
    auto* acl = reinterpret_cast<PACL>(buf);
    ASSERT_TRUE(::InitializeAcl(acl, sizeof buf, ACL_REVISION));
    ASSERT_TRUE(::AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, sid));
    std::wstring w = win::widen(path("updater/обновление.exe"));
    // Protected, so the file holds the entry for Everyone and nothing from its folder. The
    // lock-down therefore has to drop the entry and also switch inheritance on again before the
    // file can match kFile.
    ASSERT_EQ(::SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  // There is no "нет.key" in the folder: a private file that does not exist must not turn the
  // result into an error.
  const Status s = secure_program_folder(folder_, {"fernet.key", "нет.key"});
  ASSERT_TRUE(s.ok()) << s;
  expect_secured(folder_, {"fernet.key"});

  // The check agrees: nobody else may change anything.
  auto& reader = system_file_security();
  // The empty string stands for the program folder itself.
  for (const char* rel : {"", "updater", "updater/обновление.exe", "fptr10.dll"}) {
    auto read = reader.read(rel[0] ? path(rel) : folder_);
    ASSERT_TRUE(read.ok()) << read;
    EXPECT_EQ(read->owner.principal, Principal::administrators) << rel;
    // Users hold read and execute, so they must not turn up among the writers.
    for (const auto& w : read->writers)
      EXPECT_TRUE(w.principal == Principal::system || w.principal == Principal::administrators)
          << rel << ": " << w.name;
  }
}

// The walk and the descriptors it hands on, wherever descriptors are kept or not.
TEST_F(SecuredFolderTest, EachEntryGetsItsDescriptorParentsFirst) {
  write_file("zerlin-service.exe", "MZ");
  write_file("fptr10.dll", "MZ");
  write_file("updater/обновление.exe", "MZ");
  write_file("date/глубже/ещё/record.json", "{}");
  write_file("fernet.key", "key\n");
  // A link to a folder elsewhere: changed itself, its target's content never.
  const std::string elsewhere = folder_ + "-elsewhere";
  // The folder inside the target is the trap: if the walk went through the link, "чужое" would
  // show up among the changes.
  std::filesystem::create_directories(to_path(join_path(elsewhere, "чужое")));
  // (Wine's CreateSymbolicLinkW says it succeeded and makes nothing: look.)
  ::CreateSymbolicLinkW(win::widen(path("ссылка")).c_str(), win::widen(elsewhere).c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY);
  // Asks for the attributes of the link itself, as this call does not follow it. The result
  // decides whether the link is among the expected entries.
  const DWORD link_attributes = ::GetFileAttributesW(win::widen(path("ссылка")).c_str());
  const bool linked = link_attributes != INVALID_FILE_ATTRIBUTES && (link_attributes & FILE_ATTRIBUTE_REPARSE_POINT);

  std::vector<internal::SecurityChange> changes;
  // The callback stands where the system call would be, so this test sees order and descriptors
  // without setting any rights.
  const Status s = internal::secure_program_folder_with(
      folder_, {"fernet.key", "нет.key"}, [&](const internal::SecurityChange& c) {
        changes.push_back(c);
        // Refuses one file and one folder in the middle of the tree. What lies below the refused
        // folder is still expected among the changes.
        if (c.path == path("fptr10.dll") || c.path == path("date/глубже"))
          return Status(Errc::access_denied, "'" + c.path + "': denied");
        return Status();
      });
  // Lies beside the test's folder, so it is removed before the first ASSERT could end the test
  // early.
  std::filesystem::remove_all(to_path(elsewhere));
  // Which of the two refused entries comes first depends on the order of the directory listing, so
  // it is looked up and not assumed.
  const auto first_failed = std::find_if(changes.begin(), changes.end(), [&](const internal::SecurityChange& c) {
    return c.path == path("fptr10.dll") || c.path == path("date/глубже");
  });
  ASSERT_NE(first_failed, changes.end());
  EXPECT_EQ(s.code(), Errc::access_denied);
  EXPECT_EQ(s.message(), "'" + first_failed->path + "': denied (and 1 more entry below the folder)")
      << "a failure stops nothing; the first is told with the number of the others";

  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes[0].path, folder_);
  EXPECT_FALSE(changes[0].itself) << "the folder is reached through a link that leads to it";
  expect_descriptor(from_sddl(changes[0].sddl), kTop, true);

  std::vector<std::string> expected = {"zerlin-service.exe", "fptr10.dll", "updater", "updater/обновление.exe",
                                       "date", "date/глубже", "date/глубже/ещё", "date/глубже/ещё/record.json",
                                       "fernet.key"};
  if (linked) expected.push_back("ссылка");
  std::vector<std::string> seen;
  for (size_t i = 1; i < changes.size(); ++i) {
    const auto& c = changes[i];
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(c.itself) << "a link below is changed itself";
    // The private file is reached twice: once in the walk as an ordinary file, and once more at
    // the end with its own descriptor. This last change skips seen, where the first one has
    // already put its name. Without a link that makes 1 + 9 + 1 = 11 changes.
    if (i + 1 == changes.size()) {  // the private file comes last
      EXPECT_EQ(c.path, path("fernet.key"));
      expect_descriptor(from_sddl(c.sddl), kPrivate, true);
      continue;
    }
    const auto p = to_path(c.path);
    // Follows links, and the target of the link is already gone, so the link counts as no folder
    // here and is held to kFile.
    const bool folder = std::filesystem::is_directory(p);
    expect_descriptor(from_sddl(c.sddl), folder ? kSubfolder : kFile, false);
    // Entries directly in the program folder need no search, since changes[0] was already found to
    // be that folder.
    if (p.parent_path() != to_path(folder_)) {
      const std::string parent = from_path(p.parent_path());
      EXPECT_NE(std::find_if(changes.begin(), changes.begin() + i,
                             [&](const internal::SecurityChange& e) { return e.path == parent; }),
                changes.begin() + i)
          << "its folder came first";
    }
    seen.push_back(from_path(p.lexically_relative(to_path(folder_))));
  }
  // The expected names take the same way through path and back as the seen ones, so the kind of
  // separator cannot make them differ.
  for (auto& e : expected) e = from_path(to_path(path(e)).lexically_relative(to_path(folder_)));
  // Siblings come in whatever order the directory lists them. The order that matters, parents
  // before children, was checked in the loop.
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected) << "every entry once; nothing behind the link, nothing for a missing private file";
  if (!linked) std::cout << "[   NOTE   ] no symbolic link could be made here; the Wine test walks one\n";
}

// Unlike a missing private file, a missing program folder is an error, and the message has to name
// it.
TEST_F(SecuredFolderTest, MissingFolder) {
  const Status s = secure_program_folder(path("нет"), {});
  EXPECT_EQ(s.code(), Errc::not_found) << s;
  EXPECT_NE(s.message().find(path("нет")), std::string::npos) << s;
}

// A plain TEST, as it needs no temporary folder. It has a suite name of its own because GoogleTest
// does not allow TEST and TEST_F in one suite.
TEST(SecuredInstalledFolderTest, InstalledFolder) {
  const char* folder = std::getenv("ZERLIN_SECURED_FOLDER");
  if (!folder || !*folder) GTEST_SKIP() << "ZERLIN_SECURED_FOLDER is not set";
  if (!descriptors_are_kept(folder)) GTEST_SKIP() << "this file system keeps no security descriptors (FAT; Wine makes them up from the Unix mode bits)";
  expect_secured(folder, {"fernet.key"});
}

}  // namespace
}  // namespace zerlin::platform
#endif  // _WIN32
