// The search for a user's application-data folder: active sessions, then the
// profile scan, against an in-memory file system.
#include <gtest/gtest.h>

#include "host/host_test_support.h"
#include "host/identifiers.h"

namespace zerlin::test {
namespace {

using Lines = std::vector<std::string>;

// The log texts are compared whole, so any change of wording in the lookup must be repeated here.
// kStart opens each search; kNoActive follows only when the sessions were read without error and
// gave no folder, because on a failure the error line takes its place.
const std::string kStart = "[DEBUG] Пытаемся найти домашннюю директорию активного пользователя";
const std::string kNoActive = "[DEBUG] Активный пользователь не найден";
const std::string kScan = "[DEBUG] Пытаемся найти пользователя, домашнняя директория которого содержит 'anydesk'";
const std::string kListHead =
    "[DEBUG] Список пользователей, домашняя директория которых содержит искомый путь 'anydesk':";

struct Profile {
  std::string name;
  // False puts a plain file of that name in the profiles root; use() then ignores the remaining
  // fields.
  bool folder = true;
  bool target = false;  // AppData\Roaming\anydesk exists
  // Read only when target is true, since use() passes it on with the anydesk folder alone.
  double mtime = 0;     // of the target
  bool appdata = true;  // AppData\Roaming exists
};

// Each case describes its profiles, use() turns them into a fake tree, and the lookup reads that
// tree through src_, which HostTest has already installed as the active sources.
class FolderSearchTest : public HostTest {
 protected:
  // Starts from a fresh FakeFiles, so nothing of the previous case remains, a list_error included.
  // Profiles are added in the order given, and the cases with equal times rely on that order being
  // the listing order.
  void use(const std::vector<Profile>& profiles) {
    files_ = FakeFiles{};
    root_ = src_.profiles_root;
    // The root is entered even for an empty list, which keeps "no profiles at all" (the map is
    // logged as {}) apart from a missing root, which has a log line of its own.
    files_.entries[root_] = {true, 0};
    for (const auto& p : profiles) {
      if (!p.folder) {
        files_.add(root_, {p.name}, false);
        continue;
      }
      files_.add(root_, {p.name}, true);
      if (p.appdata) files_.add(root_, {p.name, "AppData", "Roaming"}, true);
      if (p.target) files_.add(root_, {p.name, "AppData", "Roaming", "anydesk"}, true, p.mtime);
    }
    // Tests alter files_ after this call, by erasing the root or setting list_error, and expect
    // the lookup to notice. The queries must therefore read files_ itself and not a snapshot of
    // it.
    src_.files = files_.queries();
  }
  FakeFiles files_;
  std::string root_;
};

TEST_F(FolderSearchTest, ProfileScanPicksTheLatestTarget) {
  struct Case {
    const char* name;
    std::vector<Profile> profiles;  // in listing order
    // The profile whose Roaming folder is expected, or nullopt when the search must find nothing.
    std::optional<std::string> user;
    Lines lines;  // after the three opening lines
  };
  // In the first case bob's target is 100.25 seconds newer than alice's, so bob wins; carol has a
  // Roaming folder but no target and is missing from the logged map. The map keeps the listing
  // order and prints whole times with a fraction, 5 as 5.0. The excluded names carry the far later
  // time 9e9, so letting one of them through would change the winner.
  const Case cases[] = {
      {"latest modification wins",
       {{"alice", true, true, 1714550000.25}, {"bob", true, true, 1714550100.5}, {"carol"}},
       "bob",
       {"{'alice': 1714550000.25, 'bob': 1714550100.5}",
        "[DEBUG] Будет использоваться домашняя директория пользователя: 'bob'"}},
      {"equal times: the first listed wins (bob first)",
       {{"bob", true, true, 1700000000}, {"alice", true, true, 1700000000}},
       "bob",
       {"{'bob': 1700000000.0, 'alice': 1700000000.0}",
        "[DEBUG] Будет использоваться домашняя директория пользователя: 'bob'"}},
      {"equal times: the first listed wins (alice first)",
       {{"alice", true, true, 1700000000}, {"bob", true, true, 1700000000}},
       "alice",
       {"{'alice': 1700000000.0, 'bob': 1700000000.0}",
        "[DEBUG] Будет использоваться домашняя директория пользователя: 'alice'"}},
      {"excluded names are never candidates; lower-case public is",
       {{"Public", true, true, 9e9},
        {"Default", true, true, 9e9},
        {"Default User", true, true, 9e9},
        {"All Users", true, true, 9e9},
        {"LocalService", true, true, 9e9},
        {"NetworkService", true, true, 9e9},
        {"system", true, true, 9e9},
        {"public", true, true, 100.5}},
       "public",
       {"{'public': 100.5}", "[DEBUG] Будет использоваться домашняя директория пользователя: 'public'"}},
      {"a file among the profiles is no candidate",
       {{"desktop.ini", false}, {"Мария", true, true, 5}},
       "Мария",
       {"{'Мария': 5.0}", "[DEBUG] Будет использоваться домашняя директория пользователя: 'Мария'"}},
      {"no profile holds the target", {{"alice"}, {"bob", true, false, 0, false}}, std::nullopt, {"{}"}},
      {"no profiles at all", {}, std::nullopt, {"{}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.profiles);
    auto got = host::get_user_appdata("anydesk");
    // The explicit optional gives both branches of the conditional one type; a string and nullopt
    // have none in common.
    EXPECT_EQ(got, c.user ? std::optional<std::string>(appdata(*c.user)) : std::nullopt);
    // No sessions are set up here, so the search goes straight on to the scan. The list heading is
    // logged even when no profile qualifies.
    Lines expected{kStart, kNoActive, kScan, kListHead};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(new_entries(), expected);
  }
}

TEST_F(FolderSearchTest, NoProfilesFolderIsNoError) {
  // A machine without the profiles folder (a Linux build without /home) has no
  // profile to search: a debug line, never an error at each collection.
  use({});
  // Must follow use(), which enters the root again. The search stops before the list heading, so
  // neither the heading nor an empty map is logged.
  files_.entries.erase(root_);
  EXPECT_EQ(host::get_user_appdata("anydesk"), std::nullopt);
  EXPECT_EQ(new_entries(),
            (Lines{kStart, kNoActive, kScan, "[DEBUG] Папка профилей пользователей не найдена: '" + root_ + "'"}));
}

TEST_F(FolderSearchTest, ProfilesRootCannotBeListed) {
  use({{"alice", true, true, 1}});
  // Set after use(), which would otherwise wipe it. Alice would qualify, so a result of nullopt
  // shows that the listing failure decides the outcome.
  files_.list_error = "cannot open folder";
  EXPECT_EQ(host::get_user_appdata("anydesk"), std::nullopt);
  EXPECT_EQ(new_entries(),
            (Lines{kStart, kNoActive, kScan, "[ERROR] Ошибка при поиске пути пользователя: cannot open folder"}));
}

TEST_F(FolderSearchTest, AProfileNameThatIsNotUtf8EndsTheScan) {
  // Alice is listed first and holds a target, yet one unreadable name discards her too: no heading
  // and no map are logged. The bad bytes appear in the error as the visible text \xFF\xD0, which
  // keeps the log line itself valid UTF-8.
  use({{"alice", true, true, 1}, {"bad\xFF\xD0", true, true, 5}});
  EXPECT_EQ(host::get_user_appdata("anydesk"), std::nullopt);
  EXPECT_EQ(new_entries(), (Lines{kStart, kNoActive, kScan,
                                  "[ERROR] Ошибка при поиске пути пользователя: the profile folder name 'bad\\xFF\\xD0' "
                                  "is not UTF-8"}));
}

TEST_F(FolderSearchTest, ActiveSessionDecidesFirst) {
  struct Case {
    const char* name;
    // Each entry gives the session number, whether it is active, the user name (nullopt when there
    // is no token) and, optionally, the error that asking for the user returns.
    std::vector<FakeSession> sessions;
    std::string enumerate_error;
    std::optional<std::string> user;             // the folder found
    Lines phase_one;                             // lines after the opening one
    // Shows how far phase one went: inactive sessions are not asked, and the asking stops at the
    // first folder found or the first error.
    std::vector<std::uint32_t> asked;            // sessions whose user was asked for
  };
  const std::string found = "[DEBUG] Найден активный пользователь, его домашняя директория: '";
  // A missing token or folder only moves the search to the next session, so with sessions 1 and 2
  // both are asked. An error or an unreadable name ends phase one: session 2 would have led to
  // Иван, but it is not asked and the scan picks alice instead.
  const Case cases[] = {
      {"the active user's folder, whether or not it holds the target",
       {{0, false, "services"}, {1, true, "Иван"}},
       "",
       "Иван",
       {found + appdata("Иван") + "'"},
       {1}},
      {"an active user without a folder is passed over",
       {{1, true, "ghost"}, {2, true, "Иван"}},
       "",
       "Иван",
       {found + appdata("Иван") + "'"},
       {1, 2}},
      {"a session without a token is passed over",
       {{1, true, std::nullopt}, {2, true, "Иван"}},
       "",
       "Иван",
       {found + appdata("Иван") + "'"},
       {1, 2}},
      {"nobody logged on: the profile scan decides", {{0, false, "services"}}, "", "alice", {kNoActive}, {}},
      {"a token failure ends phase one at once",
       {{1, true, std::nullopt, "WTSQueryUserToken: denied"}, {2, true, "Иван"}},
       "",
       "alice",
       {"[ERROR] Ошибка при получении пути AppData: WTSQueryUserToken: denied"},
       {1}},
      {"an account name that is not UTF-8 ends phase one",
       {{1, true, "Ив\xD0"}, {2, true, "Иван"}},
       "",
       "alice",
       {"[ERROR] Ошибка при получении пути AppData: the account name of session 1 is not UTF-8: 'Ив\\xD0'"},
       {1}},
      {"the enumeration fails",
       {{2, true, "Иван"}},
       "WTSEnumerateSessions: failed",
       "alice",
       {"[ERROR] Ошибка при получении пути AppData: WTSEnumerateSessions: failed"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Иван's folder holds no anydesk; alice's does.
    use({{"alice", true, true, 10}, {"Иван", true, false}});
    sessions_.list = c.sessions;
    sessions_.enumerate_error = c.enumerate_error;
    // One sessions_ object serves all the cases, so the sessions asked in the previous case have
    // to be forgotten.
    sessions_.asked.clear();
    EXPECT_EQ(host::get_user_appdata("anydesk"), std::optional<std::string>(appdata(*c.user)));
    EXPECT_EQ(sessions_.asked, c.asked);
    Lines expected{kStart};
    expected.insert(expected.end(), c.phase_one.begin(), c.phase_one.end());
    // Alice appears in no session list, so she can only come from the scan, and the scan's lines
    // are expected exactly then. Иван has no target, which leaves alice alone in the map.
    if (*c.user == "alice") {
      expected.insert(expected.end(), {kScan, kListHead, "{'alice': 10.0}",
                                       "[DEBUG] Будет использоваться домашняя директория пользователя: 'alice'"});
    }
    EXPECT_EQ(new_entries(), expected);
  }
}

}  // namespace
}  // namespace zerlin::test
