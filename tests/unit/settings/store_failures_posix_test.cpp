// Write failures that need the operating system's help to provoke: a full disk
// (simulated with a file-size limit) and a folder that refuses new files.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "settings/json_text.h"
#include "settings/settings_files.h"
#include "settings/store.h"
#include "support/program_folder.h"

namespace zerlin::settings {
namespace {

class StoreFailureTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("info");
  }
};

TEST_F(StoreFailureTest, DiskFullKeepsPreviousContent) {
  write_file("service.json", "{\"old\": true}");
  Document big = service_data();
  big["padding"] = std::string(200 * 1024, 'x');

  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;  // writes past 64 KiB fail as on a full disk
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  write_json_file(big, "service.json");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(read_file("service.json"), "{\"old\": true}");
  const std::string line = log_lines().back();
  EXPECT_EQ(line.rfind("[ERROR] Не удалось записать данные в '" + path("service.json") + "'. cannot write '", 0), 0u)
      << line;
  EXPECT_TRUE(line.ends_with(": File too large (errno 27)")) << line;
}

TEST_F(StoreFailureTest, ReadOnlyFolderKeepsPreviousContentAndReportsIt) {
  write_file("service.json", "{\"old\": true}");
  std::string lock = geteuid() == 0 ? "chattr +i '" + folder_ + "' 2>/dev/null" : "chmod a-w '" + folder_ + "'";
  std::string unlock = geteuid() == 0 ? "chattr -i '" + folder_ + "'" : "chmod u+w '" + folder_ + "'";
  if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "cannot make the folder read-only here";
  write_json_file(service_data(), "service.json");
  // A read with create of a malformed file cannot replace it either, and says so.
  auto doc = read_config_file(folder_, "connect.json", connect_data(), true);
  ASSERT_EQ(std::system(unlock.c_str()), 0);

  EXPECT_EQ(read_file("service.json"), "{\"old\": true}");
  EXPECT_TRUE(doc) << "the defaults are returned although they could not be written";
  EXPECT_FALSE(exists("connect.json"));
  auto lines = log_lines();
  // Each names its file, the step (creating the temporary in the locked folder) and
  // the system's reason with its number.
  for (const char* name : {"service.json", "connect.json"}) {
    const std::string head = "[ERROR] Не удалось записать данные в '" + path(name) + "'. cannot create '";
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    ASSERT_NE(it, lines.end()) << name;
    EXPECT_TRUE(it->ends_with("Operation not permitted (errno 1)") || it->ends_with("Permission denied (errno 13)"))
        << *it;
  }
}

}  // namespace
}  // namespace zerlin::settings
#endif
