// What a launched program gets from the service on POSIX: none of its descriptors
// (the log files above all), default signal handling, and a parent that reaps it.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "logging/logger.h"
#include "platform/launch.h"
#include "support/launch_probe.h"
#include "support/program_folder.h"

namespace zerlin::test {
namespace {

class LaunchTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("info");
    logging::logger_service().info("the log files are open");
    logging::logger_zerlin().info("the log files are open");
  }

  // The process state letter of `pid` ('Z' for a zombie), or 0 once it is gone.
  static char state_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
  }
};

TEST_F(LaunchTest, TheProgramGetsNoDescriptorOfTheServiceAndIsReaped) {
  // Ignored here, as the service ignores it: the program must still get the default.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &old);
  write_file("updater/probe.bat",
             "for f in /proc/$$/fd/*; do readlink \"$f\"; done > fds.tmp\n"
             "grep '^SigIgn' /proc/$$/status > ignored.tmp\n"
             "mv fds.tmp fds; mv ignored.tmp ignored; echo $$ > pid.tmp; mv pid.tmp pid\n");
  platform::Status started = platform::launch_detached({path("updater/probe.bat"), path("updater")});
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(started.ok()) << started;

  const std::string pid = wait_for_marker(path("updater/pid"));
  ASSERT_FALSE(pid.empty()) << "the program did not run";
  const std::string fds = read_file("updater/fds");
  EXPECT_NE(fds.find("fds.tmp"), std::string::npos) << "the listing shows the program's own files:\n" << fds;
  for (const char* log : {"service.log", "zerlin.log"})
    EXPECT_EQ(fds.find(log), std::string::npos) << "the program holds " << log << ":\n" << fds;

  // SigIgn: a hexadecimal mask, bit 12 for SIGPIPE (13).
  const std::string ignored = read_file("updater/ignored");
  const auto mask = std::stoull(ignored.substr(ignored.find_first_of("0123456789abcdef", 7)), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;

  // The program has ended (it wrote its last marker); nothing of it may stay behind.
  char state = state_of(pid);
  for (int i = 0; i < 100 && state != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state = state_of(pid);
  }
  EXPECT_EQ(state, 0) << "process " << pid << " is still there in state " << state;
}

}  // namespace
}  // namespace zerlin::test
#endif
