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
  EXPECT_EQ(log_lines().back(), "[ERROR] Не удалось записать данные в '" + path("service.json") + "'.");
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
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] Не удалось записать данные в '" + path("service.json") + "'."),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] Не удалось записать данные в '" + path("connect.json") + "'."),
            lines.end());
}

}  // namespace
}  // namespace zerlin::settings
#endif
