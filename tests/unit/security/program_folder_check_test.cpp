// The program folder check through the platform interface, with a fake owner and
// writers per path (Windows and POSIX rules), and the WARNING and PROBLEM texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/path.h"
#include "security/program_folder_check.h"
#include "support/program_folder.h"

namespace zerlin::security {
namespace {

using platform::Account;
using platform::EntryKind;
using platform::Errc;
using platform::FileSecurity;
using platform::Principal;
using platform::Result;
using platform::Status;

// Windows accounts as a Russian Windows names them.
const Account kSystem{Principal::system, "S-1-5-18", "NT AUTHORITY\\СИСТЕМА"};
// The SIDs of the built-in accounts are the same on every Windows, while their names are
// translated, so a name is fit for display but not for recognising the account.
const Account kAdmins{Principal::administrators, "S-1-5-32-544", "BUILTIN\\Администраторы"};
const Account kInstaller{Principal::trusted_installer,
                         "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                         "NT SERVICE\\TrustedInstaller"};
const Account kUsers{Principal::users, "S-1-5-32-545", "BUILTIN\\Пользователи"};
const Account kAuthUsers{Principal::authenticated_users, "S-1-5-11", "NT AUTHORITY\\Прошедшие проверку"};
const Account kEveryone{Principal::everyone, "S-1-1-0", "Все"};
const Account kCashier{Principal::other, "S-1-5-21-1-2-3-1001", "POS-01\\кассир"};
// This SID stands for whoever owns the object at the time, so whether its entry matters depends on
// the owner beside it.
const Account kOwnerRights{Principal::owner, "S-1-3-4", "OWNER RIGHTS"};

// POSIX accounts.
const Account kRoot{Principal::system, "uid 0", "root"};
const Account kServiceUser{Principal::other, "uid 998", "zerlin"};
// This user and kServiceUser are both Principal::other, so the principal alone cannot tell them
// apart; the check has to compare them with the process account.
const Account kOtherUser{Principal::other, "uid 1001", "кассир"};
// POSIX has no list of writers: a group write bit appears as an account for the group, and the
// write bit for others as kOthers.
const Account kStaff{Principal::other, "gid 50", "group staff"};
const Account kOthers{Principal::everyone, "others", "others"};

// The order of the writers is kept, and the tests rely on it: findings and texts are expected in
// the same order.
FileSecurity entry(EntryKind kind, Account owner, std::vector<Account> writers) {
  FileSecurity s;
  s.kind = kind;
  s.owner = std::move(owner);
  s.writers = std::move(writers);
  return s;
}
// The baseline for the Windows cases: it gives no finding, so whatever a test finds comes from the
// entries it changed itself.
FileSecurity windows_safe(EntryKind kind) { return entry(kind, kAdmins, {kSystem, kAdmins}); }
// The link itself lists no writers, so a writable target shows up only if the check follows the
// link and reads the target's own entry.
FileSecurity link_to(std::string target, Account owner) {
  FileSecurity s = entry(EntryKind::link, std::move(owner), {});
  s.link_target = std::move(target);
  return s;
}

// Stands in for the system's reader: a test fills the maps before run() and may look at asked
// afterwards. Paths are matched letter for letter, so an entry spelled otherwise than the check
// asks for it counts as missing.
class FakeSecurity final : public platform::FileSecurityReader {
 public:
  Result<FileSecurity> read(const std::string& path) override {
    // Noted before the answer is chosen, so missing and failing paths are in the list too. Nothing
    // clears it between runs, so counts add up over a test.
    asked.push_back(path);
    // Failures win over entries, so a test can lay one over a complete folder without erasing the
    // entry first.
    if (auto f = failures.find(path); f != failures.end()) return f->second;
    if (auto e = entries.find(path); e != entries.end()) return e->second;
    return Status(Errc::not_found, "'" + path + "': no such entry");
  }
  Result<Account> process_account() override {
    // An account without an id makes the lookup fail, which is how a test plays a process whose
    // account is unknown.
    if (self.id.empty()) return Status(Errc::other, "no token");
    return self;
  }

  std::map<std::string, FileSecurity> entries;
  std::map<std::string, Status> failures;
  Account self;
  std::vector<std::string> asked;
};

class ProgramFolderCheckTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    // The base has to go first, because folder_ is copied into files_ on the next line.
    ProgramFolderTest::SetUp();
    files_.folder = folder_;
    files_.library_name = "fptr10.dll";
    files_.settings_name = "service.json";
    files_.updater_name = "updater.exe";
    files_.reboot_file = "reboot.bat";
    // The rules follow this field and not the system the test runs on, so both sets are tested on
    // each platform. Separators still come from the running system.
    files_.style = Style::windows;
    fake_.self = kSystem;
  }
  // Windows names and rules.
  void use_windows() {
    // Sets back what posix_folder() changes, so that one test can switch between the two. Failures
    // and asked are left as they are.
    files_.style = Style::windows;
    files_.library_name = "fptr10.dll";
    files_.updater_name = "updater.exe";
    files_.reboot_file = "reboot.bat";
    fake_.self = kSystem;
    // Without this, POSIX entries from an earlier case would stay and could be read in the next
    // one.
    fake_.entries.clear();
  }
  // Every path the check looks at, each safe under Windows rules.
  void windows_folder() {
    fake_.entries[path("")] = windows_safe(EntryKind::directory);
    fake_.entries[path("updater")] = windows_safe(EntryKind::directory);
    // Together with the two folders these make the six places that the check is expected to list
    // when nothing is a link.
    for (const char* rel : {"fptr10.dll", "service.json", "updater/updater.exe", "reboot.bat"})
      fake_.entries[path(rel)] = windows_safe(EntryKind::file);
  }
  // The same under POSIX rules: the service's own user owns them, mode 755/644.
  void posix_folder() {
    files_.style = Style::posix;
    files_.library_name = "libfptr10.so";
    files_.updater_name = "updater.sh";
    files_.reboot_file = "reboot.sh";
    fake_.self = kServiceUser;
    fake_.entries.clear();
    // The writers are empty because the owner's own right to write is not listed; an empty list
    // means that nobody but the owner may write.
    fake_.entries[path("")] = entry(EntryKind::directory, kServiceUser, {});
    fake_.entries[path("updater")] = entry(EntryKind::directory, kServiceUser, {});
    for (const char* rel : {"libfptr10.so", "service.json", "updater/updater.sh", "reboot.sh"})
      fake_.entries[path(rel)] = entry(EntryKind::file, kServiceUser, {});
  }
  // Hides the base's path() so that "" gives exactly folder_, the same spelling as files_.folder.
  // The fake looks up by string, so a trailing separator would miss the entry.
  std::string path(const std::string& rel) const { return rel.empty() ? folder_ : ProgramFolderTest::path(rel); }
  FolderCheck run() { return check_program_folder(files_, fake_); }

  ProgramFiles files_;
  FakeSecurity fake_;
};

// One changed path per case against an otherwise safe folder.
TEST_F(ProgramFolderCheckTest, FindsWhoElseMayChangeEachPath) {
  struct Case {
    const char* name;
    Style style;
    const char* rel;  // the path changed ("": the program folder)
    FileSecurity security;
    std::vector<std::pair<std::string, Why>> expected;  // account name, why
  } cases[] = {
      {"Windows: safe", Style::windows, "", windows_safe(EntryKind::directory), {}},
      {"Windows: TrustedInstaller owns it and may write", Style::windows, "fptr10.dll",
       entry(EntryKind::file, kInstaller, {kInstaller, kSystem}), {}},
      {"Windows: OWNER RIGHTS stands for the trusted owner", Style::windows, "updater",
       entry(EntryKind::directory, kAdmins, {kOwnerRights, kSystem}), {}},
      {"Windows: writable by Users", Style::windows, "", entry(EntryKind::directory, kAdmins, {kSystem, kAdmins, kUsers}),
       {{kUsers.name, Why::may_write}}},
      {"Windows: writable by Authenticated Users", Style::windows, "updater/updater.exe",
       entry(EntryKind::file, kAdmins, {kSystem, kAdmins, kAuthUsers}), {{kAuthUsers.name, Why::may_write}}},
      {"Windows: writable by Everyone (a NULL DACL reads so)", Style::windows, "fptr10.dll",
       entry(EntryKind::file, kAdmins, {kEveryone}), {{kEveryone.name, Why::may_write}}},
      {"Windows: owned by another account, whose own entry is not named twice", Style::windows, "reboot.bat",
       entry(EntryKind::file, kCashier, {kSystem, kCashier}), {{kCashier.name, Why::owner}}},
      {"Windows: service.json writable: it names the programs", Style::windows, "service.json",
       entry(EntryKind::file, kAdmins, {kUsers}), {{kUsers.name, Why::may_write}}},
      {"Windows: several accounts in the ACL's order", Style::windows, "updater",
       entry(EntryKind::directory, kCashier, {kEveryone, kSystem, kUsers}),
       {{kCashier.name, Why::owner}, {kEveryone.name, Why::may_write}, {kUsers.name, Why::may_write}}},
      {"POSIX: owned by the service's own user", Style::posix, "", entry(EntryKind::directory, kServiceUser, {}), {}},
      {"POSIX: owned by root", Style::posix, "libfptr10.so", entry(EntryKind::file, kRoot, {}), {}},
      {"POSIX: owned by another user", Style::posix, "reboot.sh", entry(EntryKind::file, kOtherUser, {}),
       {{kOtherUser.name, Why::owner}}},
      {"POSIX: group-writable", Style::posix, "updater", entry(EntryKind::directory, kRoot, {kStaff}),
       {{kStaff.name, Why::may_write}}},
      {"POSIX: world-writable", Style::posix, "", entry(EntryKind::directory, kServiceUser, {kOthers}),
       {{kOthers.name, Why::may_write}}},
      {"POSIX: group- and world-writable, another owner", Style::posix, "updater/updater.sh",
       entry(EntryKind::file, kOtherUser, {kStaff, kOthers}),
       {{kOtherUser.name, Why::owner}, {kStaff.name, Why::may_write}, {kOthers.name, Why::may_write}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a complete folder of its own style. posix_folder() clears the old
    // entries itself, while windows_folder() only adds, so use_windows() has to come before it.
    if (c.style == Style::windows) {
      use_windows();
      windows_folder();
    } else {
      posix_folder();
    }
    fake_.entries[path(c.rel)] = c.security;
    const FolderCheck check = run();
    std::vector<std::pair<std::string, Why>> found;
    for (const auto& f : check.findings) {
      // A fault in one place must not spread: a writable folder, for example, is reported once for
      // itself and not again for the files in it.
      EXPECT_EQ(f.path, path(c.rel)) << "only the changed path is named";
      found.emplace_back(f.account, f.why);
    }
    // The order counts as well: the owner first, then the writers as listed. With the cashier as
    // owner and Everyone, SYSTEM and Users as writers, the result is cashier, Everyone, Users;
    // SYSTEM drops out.
    EXPECT_EQ(found, c.expected);
    EXPECT_FALSE(check.unreadable());
    EXPECT_EQ(check.checked.size(), 6u) << "folder, updater folder, library, settings, updater, reboot script";
    // Both texts are empty exactly when there is no finding, so a caller can test the text instead
    // of the findings.
    EXPECT_EQ(warning_text(check).empty(), c.expected.empty());
    EXPECT_EQ(problem_text(check, files_).empty(), c.expected.empty());
  }
}

TEST_F(ProgramFolderCheckTest, WarningAndProblemTextsOnWindows) {
  windows_folder();
  // SYSTEM and Administrators stand in both writer lists and must be missing from the texts, which
  // name only the accounts that give a finding.
  fake_.entries[path("")] = entry(EntryKind::directory, kAdmins, {kSystem, kAdmins, kUsers, kAuthUsers});
  fake_.entries[path("reboot.bat")] = entry(EntryKind::file, kCashier, {kSystem, kAdmins, kEveryone});
  const FolderCheck check = run();
  // Findings are grouped by path: the owner and all writers of one path share a pair of brackets.
  // The four untouched paths are not mentioned.
  EXPECT_EQ(warning_text(check),
            "Папка программы доступна для записи посторонним: '" + folder_ +
                "' (запись: BUILTIN\\Пользователи, NT AUTHORITY\\Прошедшие проверку), '" + path("reboot.bat") +
                "' (владелец: POS-01\\кассир; запись: Все). Они могут запустить свой код от имени службы; "
                "как это исправить, показывает команда diagnose");
  // One command is enough for both paths, since both lie in the program folder. Within the
  // brackets a comma parts owner and writers, where the Russian text has a semicolon.
  EXPECT_EQ(problem_text(check, files_),
            "others than SYSTEM, Administrators and TrustedInstaller may change what the service runs: '" + folder_ +
                "' (writable by BUILTIN\\Пользователи, NT AUTHORITY\\Прошедшие проверку), '" + path("reboot.bat") +
                "' (owned by POS-01\\кассир, writable by Все). Fix, as Administrator: \"" +
                path("zerlin-service.exe") + "\" secure");
  EXPECT_EQ(problem_text(check, files_).find("; "), std::string::npos)
      << "diagnose's last line joins the problems with \"; \"";
}

TEST_F(ProgramFolderCheckTest, WarningAndProblemTextsOnPosix) {
  posix_folder();
  fake_.entries[path("")] = entry(EntryKind::directory, kServiceUser, {kOthers});
  fake_.entries[path("updater")] = entry(EntryKind::directory, kOtherUser, {kStaff});
  const FolderCheck check = run();
  // The text is built from the check alone, without files_, so its wording is the same for both
  // styles; only the account names differ.
  EXPECT_EQ(warning_text(check), "Папка программы доступна для записи посторонним: '" + folder_ +
                                     "' (запись: others), '" + path("updater") +
                                     "' (владелец: кассир; запись: group staff). Они могут запустить свой код от "
                                     "имени службы; как это исправить, показывает команда diagnose");
  const std::string q = "'" + folder_ + "'";
  // chown appears because the updater folder belongs to another user, and it names the process
  // account. Its -h changes a link itself instead of what the link points to. chmod go-w then
  // takes the write bits from group and others.
  EXPECT_EQ(problem_text(check, files_),
            "others than root and zerlin may change what the service runs: " + q + " (writable by others), '" +
                path("updater") + "' (owned by кассир, writable by group staff). Fix: chown -hR zerlin " + q +
                " && chmod -R go-w " + q);

  // Run as root, only root is trusted besides; a quote in the folder's name is kept whole.
  fake_.self = kRoot;
  files_.folder = path("it's");
  fake_.entries.clear();
  // The only entry: the other places are missing and give no finding. Root already owns the
  // folder, so the fix is chmod without chown.
  fake_.entries[files_.folder] = entry(EntryKind::directory, kRoot, {kOthers});
  // A single-quoted shell string cannot hold a quote, so it is closed, an escaped quote is added
  // and it is opened again: it's becomes 'it'\''s'. Only the command is quoted this way; the
  // sentence before it shows the plain path.
  const std::string quoted = "'" + folder_ + platform::path_separator() + "it'\\''s'";
  EXPECT_EQ(problem_text(run(), files_), "others than root may change what the service runs: '" + files_.folder +
                                             "' (writable by others). Fix: chmod -R go-w " + quoted);
}

TEST_F(ProgramFolderCheckTest, MissingPathsAreNoFindingTheirWritableFolderIs) {
  // Only the folders exist; Users may add files to the updater folder.
  fake_.entries[path("")] = windows_safe(EntryKind::directory);
  // Whoever may write here can put an updater in place of the missing one, so the folder has to be
  // reported although the file is not there.
  fake_.entries[path("updater")] = entry(EntryKind::directory, kAdmins, {kSystem, kUsers});
  const FolderCheck check = run();
  ASSERT_EQ(check.findings.size(), 1u);
  EXPECT_EQ(check.findings[0].path, path("updater"));
  EXPECT_EQ(check.findings[0].account, kUsers.name);
  EXPECT_FALSE(check.unreadable()) << "a missing path is not an unreadable one";
  EXPECT_EQ(unreadable_text(check), "");

  // No program folder at all (a wrong path): nothing to report.
  fake_.entries.clear();
  // Each place now answers not_found, the program folder included, and that is neither a finding
  // nor an unreadable path.
  const FolderCheck none = run();
  EXPECT_TRUE(none.findings.empty());
  EXPECT_EQ(warning_text(none), "");
}

TEST_F(ProgramFolderCheckTest, RightsThatCannotBeReadAreReportedApart) {
  windows_folder();
  fake_.failures.emplace(path("reboot.bat"), Status(Errc::access_denied, "'" + path("reboot.bat") + "': Отказано в доступе. (code 5)"));
  // not_a_directory means that a part of the path is a file, so nothing can exist below it. It
  // counts as missing: the text expected below names reboot.bat alone.
  fake_.failures.emplace(path("fptr10.dll"), Status(Errc::not_a_directory, "not a folder"));
  const FolderCheck check = run();
  EXPECT_TRUE(check.findings.empty());
  EXPECT_TRUE(check.unreadable());
  // Unknown rights are no proof that others may write, so they stay out of the warning and get a
  // text of their own.
  EXPECT_EQ(warning_text(check), "");
  EXPECT_EQ(unreadable_text(check), "Не удалось проверить права доступа: '" + path("reboot.bat") + "' ('" +
                                        path("reboot.bat") + "': Отказано в доступе. (code 5))");
}

TEST_F(ProgramFolderCheckTest, ProgramsOutsideTheFolderAndTheirFoldersAreChecked) {
  posix_folder();
  // The name begins with the whole of folder_ and yet lies beside it. A plain prefix comparison
  // would take it for a place inside and leave it out of the fix.
  const std::string tools = platform::join_path(folder_ + "-elsewhere", "tools");
  files_.updater_name = platform::join_path(tools, "upd.sh");  // an absolute name replaces the updater folder
  // Spells scripts/../scripts/reboot.sh. The fake knows only the short form, so the entry for
  // scripts is found only if the check removes the ".." step before asking.
  files_.reboot_file = platform::join_path(platform::join_path(platform::join_path("scripts", ".."), "scripts"),
                                           "reboot.sh");
  fake_.entries[tools] = entry(EntryKind::directory, kRoot, {kOthers});
  fake_.entries[path("scripts")] = entry(EntryKind::directory, kServiceUser, {kStaff});
  const FolderCheck check = run();
  // The fixed places come first, then each program after the folder that holds it. The updater
  // folder is still asked about although the updater lies elsewhere, and the two scripts are asked
  // about although they have no entry.
  const std::vector<std::string> expected_paths = {folder_,
                                                   path("updater"),
                                                   path("libfptr10.so"),
                                                   path("service.json"),
                                                   tools,
                                                   platform::join_path(tools, "upd.sh"),
                                                   path("scripts"),
                                                   path("scripts/reboot.sh")};
  EXPECT_EQ(fake_.asked, expected_paths) << "each place once, without \"..\" steps";
  // The two scripts themselves are missing and give nothing; the findings are the writable folders
  // in which they could be created.
  ASSERT_EQ(check.findings.size(), 2u);
  EXPECT_EQ(check.findings[0].path, tools);
  EXPECT_EQ(check.findings[1].path, path("scripts"));
  // Only the folder is fixed recursively; a place outside it on its own.
  EXPECT_NE(problem_text(check, files_).find("Fix: chmod -R go-w '" + folder_ + "' && chmod go-w '" + tools + "'"),
            std::string::npos)
      << problem_text(check, files_);
}

TEST_F(ProgramFolderCheckTest, LinksAreFollowedToTheirTargetsAndTheFoldersHoldingThem) {
  posix_folder();
  const std::string lib = platform::join_path(folder_ + "-atol", "lib");
  const std::string tmp = folder_ + "-tmp";
  // The library links outside the folder, to a file anyone may change.
  fake_.entries[path("libfptr10.so")] = link_to(platform::join_path(lib, "libfptr10.so"), kServiceUser);
  // The folder holding the target is checked too. It has no foreign owner or writer, so it is read
  // once and gives no finding.
  fake_.entries[lib] = entry(EntryKind::directory, kRoot, {});
  fake_.entries[platform::join_path(lib, "libfptr10.so")] = entry(EntryKind::file, kRoot, {kOthers});
  // The reboot script links to a file that is missing in a world-writable folder:
  // anyone may create it.
  fake_.entries[path("reboot.sh")] = link_to(platform::join_path(tmp, "reboot.sh"), kRoot);
  fake_.entries[tmp] = entry(EntryKind::directory, kRoot, {kOthers});
  // The updater is a loop of links.
  fake_.entries[path("updater/updater.sh")] = link_to(path("updater/b"), kServiceUser);
  // updater.sh leads to b and b back to updater.sh, so following links ends only if the check
  // remembers the places it has already read.
  fake_.entries[path("updater/b")] = link_to(path("updater/updater.sh"), kServiceUser);

  const FolderCheck check = run();
  std::vector<std::string> found;
  for (const auto& f : check.findings) found.push_back(f.path + " " + f.account);
  // A finding names the target and not the link, because the rights that count are those of the
  // file that gets run.
  EXPECT_EQ(found, (std::vector<std::string>{platform::join_path(lib, "libfptr10.so") + " others", tmp + " others"}));
  for (const std::string& once : {lib, tmp})
    EXPECT_EQ(std::count(fake_.asked.begin(), fake_.asked.end(), once), 1) << once;
  EXPECT_EQ(std::count(fake_.asked.begin(), fake_.asked.end(), path("updater/b")), 1) << "a loop ends";
  // A recursive chmod does not follow the links it meets, so what lies behind them needs commands
  // of its own, without -R.
  EXPECT_NE(problem_text(check, files_).find("chmod go-w '" + platform::join_path(lib, "libfptr10.so") +
                                             "' && chmod go-w '" + tmp + "'"),
            std::string::npos)
      << problem_text(check, files_);

  // Windows: a link whose target cannot be read is reported as unchecked.
  use_windows();
  windows_folder();
  fake_.entries[path("fptr10.dll")] = link_to("", kAdmins);
  const FolderCheck dangling = run();
  EXPECT_TRUE(dangling.findings.empty());
  EXPECT_NE(unreadable_text(dangling).find("'" + path("fptr10.dll") + "' (a link whose target cannot be read)"),
            std::string::npos);
}

TEST_F(ProgramFolderCheckTest, OutsideTheFolderOnWindowsTheFixNamesThePath) {
  // Taken from a check by hand: the fix names what `secure` does not reach.
  FolderCheck check;
  // No run() here: problem_text needs only the findings and files_, so Windows paths can be tested
  // on any system, with nothing on disk.
  files_.folder = "C:\\Касса\\Zerlin";
  check.findings = {{"c:\\Касса\\ZERLIN\\fptr10.dll", kUsers.name, Why::may_write},  // ASCII letter case apart: inside
                    {"D:\\Tools\\upd.exe", kCashier.name, Why::owner}};
  const std::string text = problem_text(check, files_);
  // The separator before the program's name is the running system's, so on POSIX this expects a
  // slash after a path with backslashes.
  EXPECT_NE(text.find("Fix, as Administrator: \"C:\\Касса\\Zerlin" + std::string(1, platform::path_separator()) +
                      "zerlin-service.exe\" secure, and give 'D:\\Tools\\upd.exe' (outside the program folder) "
                      "the same rights by hand"),
            std::string::npos)
      << text;
}

TEST_F(ProgramFolderCheckTest, DiagnoseLines) {
  windows_folder();
  fake_.entries[path("")] = entry(EntryKind::directory, kAdmins, {kSystem, kAdmins, kUsers});
  // Erased and not emptied: a missing entry makes the fake answer not_found, which the report
  // shows as "absent".
  fake_.entries.erase(path("updater/updater.exe"));
  fake_.entries[path("fptr10.dll")] = link_to("D:\\atol\\fptr10.dll", kAdmins);
  // No writers at all, to get the wording "the owner only" in place of an empty list.
  fake_.entries["D:\\atol\\fptr10.dll"] = entry(EntryKind::file, kAdmins, {});
  fake_.failures.emplace(path("reboot.bat"), Status(Errc::access_denied, "denied"));
  const auto lines = report_lines(run());
  // The account comes first, then the places in the order they were checked. The target of the
  // library's link is therefore at the end, after the six fixed places, and not beside its link.
  const std::vector<std::string> expected = {
      "rights read as: NT AUTHORITY\\СИСТЕМА",
      folder_ + ": owner BUILTIN\\Администраторы; may write: NT AUTHORITY\\СИСТЕМА, BUILTIN\\Администраторы, "
                "BUILTIN\\Пользователи (untrusted)",
      path("updater") + ": owner BUILTIN\\Администраторы; may write: NT AUTHORITY\\СИСТЕМА, BUILTIN\\Администраторы",
      path("fptr10.dll") + ": link to D:\\atol\\fptr10.dll, owner BUILTIN\\Администраторы",
      path("service.json") + ": owner BUILTIN\\Администраторы; may write: NT AUTHORITY\\СИСТЕМА, BUILTIN\\Администраторы",
      path("updater/updater.exe") + ": absent",
      path("reboot.bat") + ": rights unreadable (denied)",
      "D:\\atol\\fptr10.dll: owner BUILTIN\\Администраторы; may write: the owner only",
  };
  // The target's folder follows; on this system it is no absolute path, so it is left out here.
  ASSERT_GE(lines.size(), expected.size());
  // Compares only the leading lines, since the number of further ones depends on the system. The
  // assertion before it keeps begin() + expected.size() within the vector.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
}

TEST_F(ProgramFolderCheckTest, OnWindowsTheAccountRunningTheCheckEarnsNoTrust) {
  // diagnose run by an administrator's own account, which made the folder: the
  // service runs as SYSTEM, and that account is no trusted owner for it.
  const Account admin{Principal::other, "S-1-5-21-1-2-3-500", "POS-01\\админ"};
  windows_folder();
  fake_.self = admin;
  // The account is both owner and writer, yet one finding is expected, as the owner: its own entry
  // among the writers adds nothing new.
  fake_.entries[path("")] = entry(EntryKind::directory, admin, {kSystem, admin});
  const FolderCheck check = run();
  ASSERT_EQ(check.findings.size(), 1u);
  EXPECT_EQ(check.findings[0].account, admin.name);
  EXPECT_EQ(check.findings[0].why, Why::owner);
  // The account still heads the report, because what can be read depends on who asks, even where
  // it does not change the verdict.
  EXPECT_EQ(report_lines(check)[0], "rights read as: POS-01\\админ");
}

TEST_F(ProgramFolderCheckTest, AnUnknownProcessAccountTrustsOnlyRoot) {
  posix_folder();
  fake_.self = Account{};  // process_account fails
  const FolderCheck check = run();
  // posix_folder() gives all six places to kServiceUser. With the process account known they pass;
  // without it each one becomes an owner finding.
  ASSERT_EQ(check.findings.size(), 6u) << "every path is owned by an account no longer known to be the service's";
  EXPECT_EQ(report_lines(check)[0], "rights read as: (unknown account)");
  EXPECT_NE(problem_text(check, files_).find("others than root may change"), std::string::npos);
  // With no service account to name, chown falls back to root, the one owner that is still
  // accepted.
  EXPECT_NE(problem_text(check, files_).find("Fix: chown -hR root '" + folder_ + "'"), std::string::npos);
}

}  // namespace
}  // namespace zerlin::security
