// The service's own check at start, with the real file security of this system:
// one WARNING after the three start lines, and the run goes on.
#ifndef _WIN32
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "security/program_folder_rights.h"
#include "service/service.h"
#include "support/program_folder.h"

namespace zerlin::security {
namespace {

// The names the files made here carry.
std::string my_group() {
  // The group may have no entry in the database. Then its number stands in for the name, as in
  // "group 1000", and the test still runs in a bare container.
  const group* g = ::getgrgid(::getegid());
  return "group " + (g ? std::string(g->gr_name) : std::to_string(::getegid()));
}
// Without an entry for the user this gives "uid 1000" or the like. A known name stands alone, with
// no word before it.
std::string my_name() {
  const passwd* p = ::getpwuid(::geteuid());
  return p ? p->pw_name : "uid " + std::to_string(::geteuid());
}

class ServiceWarningTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("info");
  }
  // Sets the bits with chmod because, unlike the mode given when a file is created, they are not
  // cut down by the umask. An empty rel means the program folder itself.
  void mode(const std::string& rel, mode_t m) {
    const std::string p = rel.empty() ? folder_ : path(rel);
    ASSERT_EQ(::chmod(p.c_str(), m), 0) << p;
  }
  // Reads the log anew at each call, so the result covers everything since the test began and not
  // just the last step.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& l : log_lines())
      if (l.rfind("[WARNING] ", 0) == 0) out.push_back(l);
    return out;
  }
  // Builds the complete line, so a path too many or a missing one in the listing makes the
  // comparison fail.
  std::string expected_warning(const std::string& listing) {
    return "[WARNING] Папка программы доступна для записи посторонним: " + listing +
           ". Они могут запустить свой код от имени службы; как это исправить, показывает команда diagnose";
  }
};

// Checks first that modes without write bits for group and others give no warning, then opens
// three of the paths and expects these three alone.
TEST_F(ServiceWarningTest, NamesEachPathTheSettingsLeadTo) {
  write_file("service.json", R"({"service": {"updater_name": "обновление.sh", "reboot_file": "перезагрузка.sh"}})");
  write_file("updater/обновление.sh", "#!/bin/sh\n");
  write_file("перезагрузка.sh", "#!/bin/sh\n");
  write_file("libfptr10.so", "");
  mode("", 0755);
  mode("updater", 0755);
  mode("service.json", 0644);
  mode("libfptr10.so", 0644);
  mode("updater/обновление.sh", 0755);
  mode("перезагрузка.sh", 0755);
  log_program_folder_rights();
  EXPECT_TRUE(warnings().empty()) << testing::PrintToString(log_lines());

  // The last two digits decide what is listed: 0777 and 0666 let group and others write, 0775 only
  // the group. The library and the reboot script keep their modes and must not appear.
  mode("", 0777);
  mode("updater/обновление.sh", 0775);
  mode("service.json", 0666);
  log_program_folder_rights();
  // The first call logged nothing, so this one line comes from the second call and holds all three
  // paths.
  ASSERT_EQ(warnings().size(), 1u) << testing::PrintToString(log_lines());
  const std::string g = my_group();
  EXPECT_EQ(warnings()[0], expected_warning("'" + folder_ + "' (запись: " + g + ", others), '" +
                                            path("service.json") + "' (запись: " + g + ", others), '" +
                                            path("updater/обновление.sh") + "' (запись: " + g + ")"));
}

TEST_F(ServiceWarningTest, DefaultNamesWhenTheSettingsNameNone) {
  // The settings name no reboot file, so the default reboot.bat is looked at. The updater has no
  // usable name, so updater.exe stays out of the warning although its mode is just as open.
  write_file("service.json", R"({"service": {"updater_name": 5}})");  // not a text: that program is left out
  write_file("updater/updater.exe", "");
  write_file("reboot.bat", "");
  mode("updater/updater.exe", 0666);
  mode("reboot.bat", 0666);
  log_program_folder_rights();
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], expected_warning("'" + path("reboot.bat") + "' (запись: " + my_group() + ", others)"));
}

TEST_F(ServiceWarningTest, ComesAfterTheStartLinesAndTheRunGoesOn) {
  // The group digit 5 has no write bit and the last digit 7 has one, so the warning names others
  // alone.
  mode("", 0757);
  write_file("service.json", R"({"validation_fn": {}})");  // the run ends at once, as after a normal return
  service::Service service;
  service.construct();
  service.SvcDoRun();
  auto lines = log_lines();
  // Three start lines, the warning and the error make five. This must hold before the lines are
  // read by index.
  ASSERT_GE(lines.size(), 5u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "[INFO] Служба запущена");
  EXPECT_EQ(lines[2], "[INFO] Рабочая директория: '" + folder_ + "'");
  EXPECT_EQ(lines[3], expected_warning("'" + folder_ + "' (запись: others)"));
  EXPECT_EQ(lines[4], "[ERROR] Служба завершила работу с ошибкой") << "main ran after the warning";
}

TEST_F(ServiceWarningTest, DiagnoseSectionAndItsFix) {
  mode("", 0777);
  const FolderRights rights = program_folder_rights(std::string("updater.sh"), std::nullopt);
  const std::string g = my_group();
  EXPECT_EQ(rights.lines.at(0), "rights read as: " + my_name());
  EXPECT_EQ(rights.lines.at(1), folder_ + ": owner " + my_name() + "; may write: " + g + " (untrusted), others (untrusted)");
  // The wording depends on who runs the test. For root the user's name would repeat the first one,
  // so it is left out.
  const std::string who = ::geteuid() == 0 ? "others than root" : "others than root and " + my_name();
  EXPECT_EQ(rights.problem, who + " may change what the service runs: '" + folder_ + "' (writable by " + g +
                                ", others). Fix: chmod -R go-w '" + folder_ + "'");
  // The state that the suggested chmod would bring about for this folder: no write bit for group
  // or others, and the problem text becomes empty.
  mode("", 0755);
  EXPECT_EQ(program_folder_rights(std::string("updater.sh"), std::nullopt).problem, "");
}

}  // namespace
}  // namespace zerlin::security
#endif  // !_WIN32
