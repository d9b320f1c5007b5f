/*
 * Checks deleting, sweeping, retrying and path joining, mostly on real files in a program folder
 * set up for the test. Two rules run through the file cases: a link is handled as a link, so what
 * it leads to keeps its content, and a missing folder counts as success. The temporaries hang
 * together by name: what temporary_name makes, is_temporary_name must accept, and
 * remove_temporaries is expected to take plain files with such names from one folder, not from
 * those below. The retry cases touch no files; they feed in error codes and read the pauses from a
 * fake clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/path.h"
#include "support/fake_clock.h"
#include "support/program_folder.h"

namespace zerlin::platform {
namespace {

class RemoveTreeTest : public test::ProgramFolderTest {};

TEST_F(RemoveTreeTest, DeletesNestedFoldersAndFiles) {
  write_file("date/a.json", "1");
  write_file("date/sub/deeper/b.json", "2");
  write_file("date/пустая/.keep", "");
  const Status removed = remove_tree(path("date"));
  EXPECT_TRUE(removed.ok()) << removed.message();
  EXPECT_FALSE(exists("date"));
  EXPECT_TRUE(remove_tree(path("date")).ok()) << "a missing folder is no failure";
}

#ifndef _WIN32
// The immutable flag on the folder stops its entries from being deleted even by root, which mode
// bits would not do. Setting it takes privileges and a file system that supports it, hence the
// skip.
TEST_F(RemoveTreeTest, AnEntryThatCannotBeDeletedEndsWithItsReason) {
  write_file("date/locked/x.json", "1");
  std::string locked = path("date/locked");
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot make a folder undeletable here";
  Status removed = remove_tree(path("date"));
  // Cleared before the checks, since the folder could not be deleted afterwards while the flag is
  // set.
  std::system(("chattr -i '" + locked + "'").c_str());
  EXPECT_EQ(removed.code(), Errc::access_denied) << removed;
  // The message names the entry that refused, not just the folder the caller passed.
  EXPECT_NE(removed.message().find("x.json"), std::string::npos) << removed;
  EXPECT_TRUE(exists("date/locked/x.json"));
}
#endif

#ifndef _WIN32
// Links in the record folder, or the folder itself one, are deleted as links: what
// they lead to, outside the program folder, keeps every file. (Windows: the same
// under Wine in tests/wine/record_folder_links_test.sh, with links it cannot make
// from inside.)
TEST_F(RemoveTreeTest, ALinkIsDeletedAsALinkAndWhatItLeadsToStays) {
  namespace fs = std::filesystem;
  const std::string outside = folder_ + "-снаружи";
  // The relative link needs the bare name. It sits in date, so ../../ climbs to the program folder
  // and then to its parent, where the outside folder stands as a sibling.
  const std::string outside_name = from_path(to_path(outside).filename());
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in the program folder) -> target
  } cases[] = {
      {"a link to a folder elsewhere", {{"date/ссылка", outside + "/папка"}}},
      {"a relative link", {{"date/rel", "../../" + outside_name + "/папка"}}},
      {"a link deeper down", {{"date/sub/глубже/ссылка", outside}}},
      {"a link to a file", {{"date/запись.json", outside + "/запись.json"}}},
      {"a link that leads nowhere", {{"date/нет", outside + "/нет"}}},
      {"the record folder itself a link", {{"date", outside + "/папка"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are built anew for each row, because the row before deleted them.
    write_file("date/00106900123456.json", "{}");
    fs::create_directories(to_path(outside + "/папка/внутри"));
    std::ofstream(to_path(outside + "/папка/внутри/файл.txt")) << "чужое";
    std::ofstream(to_path(outside + "/запись.json")) << "{\"чужая\": 1}";
    for (const auto& [link, target] : c.links) {
      // The record folder just written has to go first: create_symlink fails when the name is
      // already taken.
      if (link == "date") { ASSERT_TRUE(remove_tree(path("date")).ok()); }
      fs::create_directories(to_path(path(link)).parent_path());
      fs::create_symlink(to_path(target), to_path(path(link)));
    }
    Status removed = remove_tree(path("date"));
    EXPECT_TRUE(removed.ok()) << removed;
    std::error_code ec;
    // symlink_status looks at the link itself. A status that follows links would also say
    // not_found for a dangling link that is still there.
    EXPECT_EQ(fs::symlink_status(to_path(path("date")), ec).type(), fs::file_type::not_found);
    EXPECT_EQ(test::slurp(to_path(outside + "/папка/внутри/файл.txt")), "чужое");
    EXPECT_EQ(test::slurp(to_path(outside + "/запись.json")), "{\"чужая\": 1}");
    // This folder lies beside the program folder, so the test deletes it itself.
    ASSERT_TRUE(remove_tree(outside).ok());
  }
}
#endif

TEST(TemporaryNameTest, TheWriterMakesWhatTheSweepRecognises) {
  EXPECT_EQ(temporary_name("service.json", 123), "service.json.tmp-123");
  // The shortest random part and the longest: 4294967295, the largest 32-bit unsigned, has ten
  // digits, and the table below refuses eleven.
  for (unsigned random : {0u, 7u, 4294967295u}) {
    EXPECT_TRUE(is_temporary_name(temporary_name("service.json", random))) << random;
    EXPECT_TRUE(is_temporary_name(temporary_name("00106900123456.json", random))) << random;
    EXPECT_TRUE(is_temporary_name(temporary_name("запись.json.tmp-1", random))) << "a name that holds one already";
  }
  // A name is ours when it has a file name, then .tmp- in lower case, then one or more ASCII
  // digits up to the very end.
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"fernet.key.tmp-1", true},
      {"service.json.corrupt-20240501-100000.tmp-42", true},
      {"service.json", false},
      {"service.json.tmp-", false},                  // no random part
      {"service.json.tmp-12a", false},               // not digits
      {"service.json.tmp-12345678901", false},       // longer than an unsigned
      {"service.json.tmp-١٢٣", false},               // Arabic-Indic digits are not ours
      {".tmp-123", false},                           // no file name before it
      {"service.json.TMP-1", false},                 // another program's spelling
      {"service.tmp-1.json", false},                 // the mark not at the end
      {"~service.json.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.ours) << c.name;
}

class RemoveTemporariesTest : public test::ProgramFolderTest {};

TEST_F(RemoveTemporariesTest, OnlyOurTemporariesInThatFolderGo) {
  write_file("service.json", "{}");
  write_file("service.json.tmp-123", "{\"half");
  write_file("connect.json.tmp-4294967295", "");
  write_file("fernet.key.tmp-9", "key");
  write_file("чужой.tmp", "x");
  write_file("notes.tmp-abc", "x");
  write_file("folder.tmp-5/inside.json", "{}");            // a folder of that name: not ours
  write_file("date/00106900123456.json.tmp-77", "{");      // below: another folder's sweep
  std::vector<std::string> removed;
  Status swept = remove_temporaries(folder_, &removed);
  ASSERT_TRUE(swept.ok()) << swept;
  // A directory listing has no fixed order, so both lists are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = {path("connect.json.tmp-4294967295"), path("fernet.key.tmp-9"),
                                       path("service.json.tmp-123")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const char* gone : {"service.json.tmp-123", "connect.json.tmp-4294967295", "fernet.key.tmp-9"})
    EXPECT_FALSE(exists(gone)) << gone;
  for (const char* kept : {"service.json", "чужой.tmp", "notes.tmp-abc", "folder.tmp-5/inside.json",
                           "date/00106900123456.json.tmp-77"})
    EXPECT_TRUE(exists(kept)) << kept;

  // The sweep of the parent left this file; a sweep of its own folder takes it. The list of
  // removed paths is optional, so null is accepted.
  ASSERT_TRUE(remove_temporaries(path("date"), nullptr).ok());
  EXPECT_FALSE(exists("date/00106900123456.json.tmp-77"));
  // Emptied so that the last check speaks for the missing folder alone.
  removed.clear();
  EXPECT_TRUE(remove_temporaries(path("нет"), &removed).ok()) << "a missing folder holds none";
  EXPECT_TRUE(removed.empty());
}

#ifndef _WIN32
// The name fits the rule, but the entry is a link: it is passed over without an error and not
// listed as removed.
TEST_F(RemoveTemporariesTest, ALinkOfThatNameIsKeptAndWhatItLeadsToToo) {
  write_file("elsewhere/settings.json", "{}");
  std::filesystem::create_symlink(to_path(path("elsewhere/settings.json")), to_path(path("service.json.tmp-1")));
  std::vector<std::string> removed;
  ASSERT_TRUE(remove_temporaries(folder_, &removed).ok());
  EXPECT_TRUE(removed.empty());
  EXPECT_TRUE(std::filesystem::is_symlink(to_path(path("service.json.tmp-1"))));
  EXPECT_EQ(read_file("elsewhere/settings.json"), "{}");
}

// `date` that leads elsewhere: the files there are somebody else's, whatever their names.
TEST_F(RemoveTemporariesTest, AFolderThatIsALinkIsNotSwept) {
  // This name would be swept in a real folder, so only the check on the folder itself keeps the
  // file.
  write_file("elsewhere/report.tmp-123", "precious");
  std::filesystem::create_directory_symlink(to_path(path("elsewhere")), to_path(path("date")));
  std::vector<std::string> removed;
  ASSERT_TRUE(remove_temporaries(path("date"), &removed).ok());
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(read_file("elsewhere/report.tmp-123"), "precious");
}
#endif

// A file another program holds (a scanner that opened it) is waited for: a few
// tries over about a second, the pauses taken from the logic's clock.
TEST(RetryWhileHeldTest, TriesAndPauses) {
  using std::chrono::milliseconds;
  // Only sharing_violation and access_denied are waited for; another code ends the tries at once.
  // The pause after try n is n times 100 ms, so five tries wait 100 + 200 + 300 + 400 = 1000 ms,
  // with no pause after the last.
  const struct {
    const char* name;
    // The list may run past the last expected try: the sixth result of "held for good" is ok, so
    // one try too many would turn the outcome into success.
    std::vector<Errc> results;  // of each try; ok ends the tries
    Errc outcome;
    int tries;
    std::vector<milliseconds> pauses;
  } cases[] = {
      {"succeeds at once", {Errc::ok}, Errc::ok, 1, {}},
      {"held for a moment", {Errc::sharing_violation, Errc::access_denied, Errc::ok}, Errc::ok, 3,
       {milliseconds(100), milliseconds(200)}},
      {"held for good",
       {Errc::sharing_violation, Errc::sharing_violation, Errc::sharing_violation, Errc::sharing_violation,
        Errc::sharing_violation, Errc::ok},
       Errc::sharing_violation, 5, {milliseconds(100), milliseconds(200), milliseconds(300), milliseconds(400)}},
      {"another failure is not waited for", {Errc::not_found, Errc::ok}, Errc::not_found, 1, {}},
      {"held, then another failure", {Errc::access_denied, Errc::no_space, Errc::ok}, Errc::no_space, 2,
       {milliseconds(100)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock is not passed to the call: it takes effect by existing, so it must be created
    // first. A new one for each row starts with no recorded sleeps.
    test::FakeClock clock;
    int tries = 0;
    Status s = internal::retry_while_held([&] {
      // The index is taken before the count goes up, so the first try reads results[0] and reports
      // "try 1".
      const Errc code = c.results[static_cast<size_t>(tries++)];
      return code == Errc::ok ? Status() : Status(code, "try " + std::to_string(tries));
    });
    EXPECT_EQ(s.code(), c.outcome) << s;
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(clock.sleeps, c.pauses);
    // The last try's message is kept and the count added, also when a different failure ended the
    // tries: "try 2 (tried 2 times)" for access_denied followed by no_space.
    if (c.tries > 1 && !s.ok()) {
      EXPECT_EQ(s.message(), "try " + std::to_string(c.tries) + " (tried " + std::to_string(c.tries) + " times)");
    }
    if (c.tries == 1 && !s.ok()) { EXPECT_EQ(s.message(), "try 1") << "one try says nothing about tries"; }
  }
}

// The second part decides: a relative one is appended after the separator, an absolute one stands
// alone. What counts as absolute depends on the system, hence the two variants.
TEST(JoinPathTest, Rules) {
  const std::string sep(1, path_separator());
  EXPECT_EQ(join_path("a", "b"), "a" + sep + "b");
  EXPECT_EQ(join_path("a", ""), "a" + sep) << "an empty part adds only the separator";
#ifdef _WIN32
  EXPECT_EQ(join_path("C:\\a", "D:\\x.json"), "D:\\x.json");
#else
  EXPECT_EQ(join_path("/a", "/x.json"), "/x.json") << "an absolute part replaces what came before";
#endif
}

}  // namespace
}  // namespace zerlin::platform
