// The file security facility on real files: well-known SIDs, and on POSIX the
// owner and mode bits, links, missing paths.
#include <gtest/gtest.h>

#include "platform/file_security.h"
#include "platform/path.h"
#include "support/program_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace zerlin::platform {
namespace {

// The whole string has to match. S-1-5-32-5440 begins with the administrators' S-1-5-32-544, and a
// service SID cut short begins like the trusted installer's, yet both come out as other. Owner
// rights (S-1-3-4) and creator owner (S-1-3-0) share Principal::owner.
TEST(PrincipalOfSidTest, WellKnownSids) {
  const struct {
    const char* sid;
    Principal principal;
  } cases[] = {
      {"S-1-5-18", Principal::system},
      {"S-1-5-32-544", Principal::administrators},
      {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", Principal::trusted_installer},
      {"S-1-5-32-545", Principal::users},
      {"S-1-5-11", Principal::authenticated_users},
      {"S-1-1-0", Principal::everyone},
      {"S-1-3-4", Principal::owner},
      {"S-1-3-0", Principal::owner},
      {"S-1-5-32-5440", Principal::other},  // a prefix is not the SID
      {"S-1-5-21-1004336348-1177238915-682003330-512", Principal::other},
      {"S-1-5-80-956008885", Principal::other},
      {"", Principal::other},
  };
  for (const auto& c : cases) EXPECT_EQ(principal_of_sid(c.sid), c.principal) << c.sid;
}

#ifndef _WIN32

class PosixFileSecurityTest : public test::ProgramFolderTest {
 protected:
  Result<FileSecurity> read(const std::string& rel) { return system_file_security().read(path(rel)); }
  void mode(const std::string& rel, mode_t m) { ASSERT_EQ(::chmod(path(rel).c_str(), m), 0) << rel; }
};

// The group's write bit (020) adds the writer "gid N" and the others' write bit (002) adds
// "others", in that order; the owner's bit adds nobody. So 0775 lists the group alone, as its last
// 5 has no write bit, and 0757 lists others alone.
TEST_F(PosixFileSecurityTest, ModeBitsGiveTheWriters) {
  write_file("папка/файл.so", "x");
  const std::string me = "uid " + std::to_string(::geteuid());
  // The rows change the same folder and file in turn. The folder is last left at 01777, which lets
  // the file rows still reach the file inside.
  const struct {
    const char* name;
    const char* rel;
    mode_t mode;
    EntryKind kind;
    std::vector<std::string> writers;  // ids
  } cases[] = {
      {"folder 755", "папка", 0755, EntryKind::directory, {}},
      {"folder 775: the group", "папка", 0775, EntryKind::directory, {"gid " + std::to_string(::getegid())}},
      {"folder 757: every user", "папка", 0757, EntryKind::directory, {"others"}},
      {"folder 1777 (sticky): still every user", "папка", 01777, EntryKind::directory,
       {"gid " + std::to_string(::getegid()), "others"}},
      {"file 644", "папка/файл.so", 0644, EntryKind::file, {}},
      {"file 600: the owner's write is no writer", "папка/файл.so", 0600, EntryKind::file, {}},
      {"file 666", "папка/файл.so", 0666, EntryKind::file, {"gid " + std::to_string(::getegid()), "others"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mode(c.rel, c.mode);
    auto s = read(c.rel);
    ASSERT_TRUE(s.ok()) << s;
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->owner.id, me);
    // Uid 0 counts as the system principal, so the expectation depends on whether the tests run as
    // root.
    EXPECT_EQ(s->owner.principal, ::geteuid() == 0 ? Principal::system : Principal::other);
    std::vector<std::string> ids;
    for (const auto& w : s->writers) ids.push_back(w.id);
    EXPECT_EQ(ids, c.writers);
    for (const auto& w : s->writers) {
      EXPECT_FALSE(w.name.empty());
      // The group is Principal::other whatever its number, gid 0 included.
      EXPECT_EQ(w.principal, w.id == "others" ? Principal::everyone : Principal::other);
    }
  }
}

// One user must get the same id and name by both routes, as the process account and as a folder's
// owner, or the two could not be compared.
TEST_F(PosixFileSecurityTest, TheProcessAccountIsTheEffectiveUser) {
  auto self = system_file_security().process_account();
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->id, "uid " + std::to_string(::geteuid()));
  EXPECT_FALSE(self->name.empty());
  auto folder = system_file_security().read(folder_);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->owner.id, self->id);
  EXPECT_EQ(folder->owner.name, self->name);
}

TEST_F(PosixFileSecurityTest, LinksAreDescribedNotFollowed) {
  write_file("lib/libfptr10.so", "x");
  // Group and others may write to the target, so a read that followed a link would list two
  // writers and fail the check for none.
  mode("lib/libfptr10.so", 0666);
  namespace fs = std::filesystem;
  // Without path() the link's text stays relative; link_target must still come out absolute.
  fs::create_symlink(to_path("lib/libfptr10.so"), to_path(path("ссылка.so")));      // relative
  fs::create_symlink(to_path(path("lib/libfptr10.so")), to_path(path("abs.so")));    // absolute
  // The text is resolved from lib, where the link sits: .. leads to the program folder, so the
  // target reads нет/пусто.sh there, although nothing exists at that place.
  fs::create_symlink(to_path("../нет/пусто.sh"), to_path(path("lib/dangling.sh")));  // leads nowhere
  const struct {
    const char* rel;
    std::string target;
  } cases[] = {
      {"ссылка.so", path("lib/libfptr10.so")},
      {"abs.so", path("lib/libfptr10.so")},
      {"lib/dangling.sh", path("нет/пусто.sh")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto s = read(c.rel);
    ASSERT_TRUE(s.ok()) << s;
    EXPECT_EQ(s->kind, EntryKind::link);
    EXPECT_EQ(s->link_target, c.target);
    EXPECT_TRUE(s->writers.empty()) << "a link's own mode (777) means nothing";
  }
  auto target = read("lib/libfptr10.so");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->writers.size(), 2u) << "the target is read on its own";
}

TEST_F(PosixFileSecurityTest, MissingPaths) {
  // A plain file in a folder's position: файл/внутри gets not_a_directory, where a missing part
  // gives not_found.
  write_file("файл", "x");
  const struct {
    const char* rel;
    Errc code;
  } cases[] = {{"нет", Errc::not_found}, {"нет/и/глубже", Errc::not_found}, {"файл/внутри", Errc::not_a_directory}};
  for (const auto& c : cases) {
    auto s = read(c.rel);
    ASSERT_FALSE(s.ok()) << c.rel;
    EXPECT_EQ(s.code(), c.code) << c.rel;
    EXPECT_NE(s.message().find(path(c.rel)), std::string::npos) << s.message();
  }
}

TEST_F(PosixFileSecurityTest, SecuringIsLeftToWhoeverInstalls) {
  // Open to everyone on purpose: had the call taken the write bits from group and others, 0777
  // would read 0755 at the end.
  mode("", 0777);
  const Status s = secure_program_folder(folder_, {"fernet.key"});
  EXPECT_EQ(s.code(), Errc::unsupported);
  EXPECT_NE(s.message().find("chmod -R go-w"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds too.
  EXPECT_EQ(st.st_mode & 07777, 0777u) << "nothing was changed";
}

#endif  // !_WIN32

}  // namespace
}  // namespace zerlin::platform
