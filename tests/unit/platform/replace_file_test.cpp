// The atomic replace on real files: the old file's rights, links, secret files,
// the step a failure names, and (Windows) a file another program holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"

#ifdef _WIN32
#include "platform/win_support.h"

#include <aclapi.h>
#include <sddl.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace zerlin::platform {
namespace {
namespace fs = std::filesystem;

class ReplaceFileTest : public test::ProgramFolderTest {
 protected:
  // The temporaries in `rel` (the program folder when empty).
  std::vector<std::string> temporaries(const std::string& rel = "") const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(to_path(rel.empty() ? folder_ : path(rel))))
      if (is_temporary_name(from_path(e.path().filename()))) out.push_back(from_path(e.path().filename()));
    return out;
  }
};

#ifndef _WIN32

// The path between the quotes after `step` in a failure's message.
std::string quoted_after(const std::string& message, const std::string& step) {
  const size_t at = message.find(step + " '");
  if (at == std::string::npos) return {};
  const size_t begin = at + step.size() + 2;
  return message.substr(begin, message.find('\'', begin) - begin);
}

mode_t mode_of(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(ReplaceFileTest, TheOldFilesModeIsKept) {
  const mode_t old_umask = ::umask(022);
  for (mode_t mode : {0600, 0640, 0604, 0660, 0400, 0666}) {
    SCOPED_TRACE(std::to_string(mode));
    write_file("service.json", "{\"bot_token\": \"old\"}");
    ASSERT_EQ(::chmod(path("service.json").c_str(), mode), 0);
    Status s = replace_file_atomically(path("service.json"), "{\"bot_token\": \"new\"}");
    ASSERT_TRUE(s.ok()) << s;
    EXPECT_EQ(mode_of(path("service.json")), mode) << "the replacement takes the old file's rights";
    EXPECT_EQ(read_file("service.json"), "{\"bot_token\": \"new\"}");
  }
  ::umask(old_umask);
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(ReplaceFileTest, ANewFileGetsTheUsualRightsAndASecretOneOwnerOnly) {
  const mode_t old_umask = ::umask(0);  // what the rights are, not what a umask leaves of them
  ASSERT_TRUE(replace_file_atomically(path("service.json"), "{}").ok());
  EXPECT_EQ(mode_of(path("service.json")), 0644u);
  ASSERT_TRUE(replace_file_atomically(path("fernet.key"), "key\n", {.secret = true}).ok());
  EXPECT_EQ(mode_of(path("fernet.key")), 0600u);
  // A secret is owner-only whatever the file it replaces allowed.
  ASSERT_EQ(::chmod(path("fernet.key").c_str(), 0644), 0);
  ASSERT_TRUE(replace_file_atomically(path("fernet.key"), "other\n", {.secret = true}).ok());
  EXPECT_EQ(mode_of(path("fernet.key")), 0600u);
  ::umask(old_umask);
}

TEST_F(ReplaceFileTest, TheOldFilesOwnerIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another account";
  write_file("service.json", "{}");
  ASSERT_EQ(::chown(path("service.json").c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(path("service.json").c_str(), 0600), 0);
  ASSERT_TRUE(replace_file_atomically(path("service.json"), "{\"x\": 1}").ok());
  struct stat st {};
  ASSERT_EQ(::stat(path("service.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a change of owner leaves the mode";
}

// A settings file that is a link is written through it: the link stays, the file it
// leads to gets the bytes (with its own rights), and the temporary is made beside
// that file, so the rename stays within one folder.
TEST_F(ReplaceFileTest, ALinkIsWrittenThrough) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> text of the link
    std::string lands;                                       // the file that gets the bytes
  } cases[] = {
      {"a relative link", {{"service.json", "настройки/service.json"}}, "настройки/service.json"},
      {"an absolute link", {{"service.json", path("настройки/service.json")}}, "настройки/service.json"},
      {"a chain of links",
       {{"service.json", "настройки/ссылка.json"}, {"настройки/ссылка.json", "../другая/service.json"}},
       "другая/service.json"},
      {"a link to nothing yet", {{"service.json", "настройки/новый.json"}}, "настройки/новый.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(folder_).ok());
    fs::create_directories(to_path(path("настройки")));
    fs::create_directories(to_path(path("другая")));
    if (c.name != std::string("a link to nothing yet")) {
      write_file(c.lands, "{\"old\": true}");
      ASSERT_EQ(::chmod(path(c.lands).c_str(), 0600), 0);
    }
    for (const auto& [link, text] : c.links) fs::create_symlink(to_path(text), to_path(path(link)));

    Status s = replace_file_atomically(path("service.json"), "{\"new\": true}");
    ASSERT_TRUE(s.ok()) << s;
    for (const auto& [link, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(to_path(path(link)))) << link << " is still a link";
      EXPECT_EQ(from_path(fs::read_symlink(to_path(path(link)))), text);
    }
    EXPECT_EQ(read_file(c.lands), "{\"new\": true}");
    if (c.name != std::string("a link to nothing yet")) { EXPECT_EQ(mode_of(path(c.lands)), 0600u); }
    for (const char* folder : {"", "настройки", "другая"}) EXPECT_TRUE(temporaries(folder).empty()) << folder;
  }
}

// In a folder that other accounts share, a planted link must not turn the write
// onto the file it leads to: with replace_links the link itself gives way.
TEST_F(ReplaceFileTest, ALinkIsReplacedWhenAskedNotFollowed) {
  fs::create_directories(to_path(path("чужая")));
  write_file("чужая/victim", "secret");
  ASSERT_EQ(::chmod(path("чужая/victim").c_str(), 0600), 0);
  fs::create_symlink(to_path(path("чужая/victim")), to_path(path("zerlin_service.prom")));

  Status s = replace_file_atomically(path("zerlin_service.prom"), "up 1\n", {.replace_links = true});
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(read_file("чужая/victim"), "secret");
  EXPECT_EQ(mode_of(path("чужая/victim")), 0600u);
  EXPECT_FALSE(fs::is_symlink(to_path(path("zerlin_service.prom"))));
  EXPECT_EQ(read_file("zerlin_service.prom"), "up 1\n");
  EXPECT_NE(mode_of(path("zerlin_service.prom")), 0600u) << "no rights taken from the link's target";
  EXPECT_TRUE(temporaries("").empty());
}

// Each step that can fail says so, with its path; the target stays and the
// temporary goes.
TEST_F(ReplaceFileTest, AFailureNamesItsStep) {
  write_file("service.json", "{\"old\": true}");
  {
    SCOPED_TRACE("create: a folder that refuses new files");
    std::string lock = ::geteuid() == 0 ? "chattr +i '" + folder_ + "' 2>/dev/null" : "chmod a-w '" + folder_ + "'";
    std::string unlock = ::geteuid() == 0 ? "chattr -i '" + folder_ + "'" : "chmod u+w '" + folder_ + "'";
    if (std::system(lock.c_str()) == 0) {
      Status s = replace_file_atomically(path("service.json"), "{}");
      ASSERT_EQ(std::system(unlock.c_str()), 0);
      EXPECT_EQ(s.code(), Errc::access_denied) << s;
      const std::string tmp = quoted_after(s.message(), "cannot create");
      EXPECT_EQ(tmp.rfind(path("service.json") + ".tmp-", 0), 0u) << s;
      EXPECT_TRUE(is_temporary_name(from_path(to_path(tmp).filename()))) << s;
    } else {
      std::cout << "[   NOTE   ] cannot make the folder read-only here; the create step is not provoked\n";
    }
  }
  {
    SCOPED_TRACE("write: the disk is full (a file-size limit)");
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Status s = replace_file_atomically(path("service.json"), std::string(200 * 1024, 'x'));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(quoted_after(s.message(), "cannot write").empty()) << s;
  }
  {
    SCOPED_TRACE("rename: a folder stands where the file goes");
    write_file("записи.json/внутри", "x");
    Status s = replace_file_atomically(path("записи.json"), "{}");
    EXPECT_EQ(s.code(), Errc::is_a_directory) << s;
    EXPECT_EQ(s.message().rfind("cannot rename '" + path("записи.json") + ".tmp-", 0), 0u) << s;
    EXPECT_NE(s.message().find("' to '" + path("записи.json") + "': "), std::string::npos) << s;
  }
  EXPECT_EQ(read_file("service.json"), "{\"old\": true}");
  EXPECT_TRUE(temporaries().empty());
}

#else  // _WIN32

// The DACL of `p` in SDDL, and whether it is protected ("D:P..."); empty when unreadable.
std::string dacl_of(const std::string& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = win::widen(p);
  if (::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
    return {};
  wchar_t* text = nullptr;
  std::string out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
    out = win::narrow(text);
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

bool set_dacl(const std::string& p, const char* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(win::widen(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr))
    return false;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring w = win::widen(p);
  const DWORD rc = ::SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, dacl, nullptr);
  ::LocalFree(sd);
  return rc == ERROR_SUCCESS;
}

// An administrator restricted service.json (it may hold the bot token): the rewrite
// keeps the restriction. Backup Operators' entry is one Wine would never make up
// from mode bits, so its presence shows that descriptors are kept here.
TEST_F(ReplaceFileTest, TheOldFilesDaclIsKept) {
  write_file("service.json", "{\"bot_token\": \"old\"}");
  ASSERT_TRUE(set_dacl(path("service.json"), "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BO)"));
  const std::string before = dacl_of(path("service.json"));
  if (before.find(";BO)") == std::string::npos)
    GTEST_SKIP() << "this file system keeps no security descriptors (Wine makes them up from the Unix mode bits): "
                 << before;
  Status s = replace_file_atomically(path("service.json"), "{\"bot_token\": \"new\"}");
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(dacl_of(path("service.json")), before);
  EXPECT_EQ(read_file("service.json"), "{\"bot_token\": \"new\"}");
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(ReplaceFileTest, ASecretFileIsForSystemAndAdministratorsOnly) {
  write_file("probe", "x");
  ASSERT_TRUE(set_dacl(path("probe"), "D:P(A;;FR;;;BO)"));
  if (dacl_of(path("probe")).find(";BO)") == std::string::npos)
    GTEST_SKIP() << "this file system keeps no security descriptors (Wine makes them up from the Unix mode bits)";
  ASSERT_TRUE(replace_file_atomically(path("fernet.key"), "key\n", {.secret = true}).ok());
  EXPECT_EQ(dacl_of(path("fernet.key")), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
  // Whatever the file it replaces allowed.
  ASSERT_TRUE(set_dacl(path("fernet.key"), "D:P(A;;FA;;;WD)"));
  ASSERT_TRUE(replace_file_atomically(path("fernet.key"), "other\n", {.secret = true}).ok());
  EXPECT_EQ(dacl_of(path("fernet.key")), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
  EXPECT_EQ(read_file("fernet.key"), "other\n");
}

// service.json written, then opened by "a scanner" that shares nothing.
win::ScopedKernelHandle scanned(const std::string& p) {
  std::ofstream(to_path(p), std::ios::binary) << "{\"old\": true}";
  return win::ScopedKernelHandle(
      ::CreateFileW(win::widen(p).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

// A scanner opens the file just written and holds it for a moment: the rename is
// tried again, after pauses that the logic's clock gives.
TEST_F(ReplaceFileTest, AFileHeldForAMomentIsWaitedFor) {
  win::ScopedKernelHandle scanner = scanned(path("service.json"));
  ASSERT_TRUE(scanner);
  test::FakeClock clock;
  clock.on_sleep = [&](std::size_t n) {
    if (n == 2) scanner.reset();  // the scanner lets go during the second pause
  };
  Status s = replace_file_atomically(path("service.json"), "{\"new\": true}");
  ASSERT_TRUE(s.ok()) << s;
  EXPECT_EQ(read_file("service.json"), "{\"new\": true}");
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100),
                                                                  std::chrono::milliseconds(200)}));
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(ReplaceFileTest, AFileHeldForGoodFailsAfterAboutASecondNamingTheRename) {
  win::ScopedKernelHandle scanner = scanned(path("service.json"));
  ASSERT_TRUE(scanner);
  test::FakeClock clock;
  Status s = replace_file_atomically(path("service.json"), "{\"new\": true}");
  scanner.reset();
  EXPECT_TRUE(s.code() == Errc::sharing_violation || s.code() == Errc::access_denied) << s;
  EXPECT_EQ(s.message().rfind("cannot rename '" + path("service.json") + ".tmp-", 0), 0u) << s;
  EXPECT_NE(s.message().find("' to '" + path("service.json") + "': "), std::string::npos) << s;
  EXPECT_NE(s.message().find("(tried 5 times)"), std::string::npos) << s;
  std::chrono::milliseconds waited{0};
  for (auto d : clock.sleeps) waited += d;
  EXPECT_EQ(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(read_file("service.json"), "{\"old\": true}");
  EXPECT_TRUE(temporaries().empty()) << "the temporary is deleted after the failure";
}

TEST_F(ReplaceFileTest, AFailureNamesItsStep) {
  write_file("записи.json/внутри", "x");
  test::FakeClock clock;  // a folder in the way is access denied here: tried as if held
  Status s = replace_file_atomically(path("записи.json"), "{}");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind("cannot rename '" + path("записи.json") + ".tmp-", 0), 0u) << s;
  Status no_folder = replace_file_atomically(path("нет/данные.json"), "{}");
  EXPECT_EQ(no_folder.code(), Errc::not_found) << no_folder;
  EXPECT_EQ(no_folder.message().rfind("cannot create '" + path("нет/данные.json") + ".tmp-", 0), 0u) << no_folder;
  EXPECT_TRUE(temporaries().empty());
}

#endif  // _WIN32

}  // namespace
}  // namespace zerlin::platform
