// The service's own files that are there and cannot be read (service.json, a device
// record, the FN-warning state, the outbox): one ERROR line naming the file and the
// system's reason, the file left byte for byte, and nothing taken as absent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "notify/outbox.h"
#include "platform/path.h"
#include "platform/testing.h"
#include "settings/fn_watch.h"
#include "settings/service_settings.h"
#include "settings/store.h"
#include "support/file_faults.h"
#include "validation/fn_watch.h"
#include "validation_fixture.h"

namespace zerlin::test {
namespace {
using platform::FileStep;
using settings::Document;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class UnreadableFiles : public ValidationTest {
 protected:
  void SetUp() override {
    ValidationTest::SetUp();
    config_["notification"]["enabled"] = true;
    config_["notification"]["outbox_days"] = 3;
    config_["fn_watch"] = {{"enabled", 1}};
    add_entry("0001", "9999", kNow);
    save_config();
    // A record that warns: its FN ends within the watch's 30 days.
    Document r = {{"serialNumber", "0001"}, {"fn_serial", "9999"}, {"dateTime_end", "2024-05-10 00:00:00"},
                  {"current_time", kNow}, {"v_time", kNow}, {"fn_health", Document::object()}};
    write_file("date/0001.json", settings::to_json_text(r));
    write_file(validation::fn_warnings_sent_name, "{\"0001\": {\"ofd_timeout\": \"2024-04-30 10:00:00\"}}");
    write_file(notify::outbox_name, settings::to_json_text(Document{
                                        {"notices", {{{"time", "2024-04-30 10:00:00"}, {"text", "kept"}}}}}));
  }
  // Each ERROR entry of the service log with its detail lines.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    bool in_error = false;
    for (const auto& l : log_lines("service")) {
      if (l.rfind("[ERROR] ", 0) == 0) {
        out.push_back(l);
        in_error = true;
      } else if (in_error && l.rfind("  ", 0) == 0) {
        out.back() += "\n" + l;
      } else {
        in_error = false;
      }
    }
    return out;
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const char* f : {"service.json", "date/0001.json", validation::fn_warnings_sent_name, notify::outbox_name})
      out[f] = read_file(f);
    return out;
  }
};

TEST_F(UnreadableFiles, TheStoreGivesTheReasonAndLeavesTheFile) {
  for (const auto& c : kReadFaults) {
    SCOPED_TRACE(c.name);
    next_case();
    const auto before = files();
    platform::ScopedFileFaultsForTesting faults(fail_once("service.json", c));
    try {
      (void)settings::read_config_file(folder_, "service.json", settings::service_data(), true);
      ADD_FAILURE() << "an unreadable file is no missing one";
    } catch (const settings::StoreError& e) {
      EXPECT_THAT(e.what(), HasSubstr("'" + path("service.json") + "'"));
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
    EXPECT_EQ(files(), before) << "no defaults written over it";
    EXPECT_THAT(log_lines("service"), IsEmpty()) << "neither missing nor malformed";
  }
}

TEST_F(UnreadableFiles, TheFnWatchSwitchKeepsTheLastGoodRead) {
  ASSERT_TRUE(settings::fn_watch_enabled());
  for (const auto& c : kReadFaults) {
    SCOPED_TRACE(c.name);
    const auto before = files();
    const auto errors_before = errors().size();
    platform::ScopedFileFaultsForTesting faults(fail_once("service.json", c));
    EXPECT_TRUE(settings::fn_watch_enabled()) << "not turned off by a failed read";
    EXPECT_EQ(files(), before);
    const auto e = errors();
    ASSERT_EQ(e.size(), errors_before + 1);
    EXPECT_THAT(e.back(), HasSubstr("[ERROR] Не удалось прочитать файл '" + path("service.json") + "'"));
    EXPECT_THAT(e.back(), HasSubstr(c.reason));
  }
  // Read again at the next use: a file turned off is seen at once.
  config_["fn_watch"]["enabled"] = 0;
  save_config();
  EXPECT_FALSE(settings::fn_watch_enabled());
}

TEST_F(UnreadableFiles, EachReadOfTheFnWatchLeavesItsFilesAndSaysWhichFailed) {
  struct Target {
    const char* file;
    const char* message;
  };
  const Target targets[] = {
      {"service.json", "[ERROR] Не удалось проверить состояние ФН"},
      {validation::fn_warnings_sent_name, "[ERROR] Не удалось проверить состояние ФН"},
      {"0001.json", "[ERROR] Не удалось проверить состояние ФН для ФР №0001"},
  };
  for (const auto& t : targets) {
    for (const auto& c : kReadFaults) {
      SCOPED_TRACE(std::string(t.file) + ", " + c.name);
      next_case();
      sent_.clear();
      const auto before = files();
      {
        platform::ScopedFileFaultsForTesting faults(fail_once(t.file, c));
        validation::fn_watch_after_collection(std::string(kNow));
      }
      EXPECT_THAT(sent_, IsEmpty()) << "no warning on a state or record not read";
      EXPECT_EQ(files(), before) << "nothing written over what could not be read";
      const auto e = errors();
      ASSERT_EQ(e.size(), 1u);
      EXPECT_EQ(e[0].rfind(t.message + std::string("\n"), 0), 0u) << e[0];
      EXPECT_THAT(e[0], HasSubstr(t.file));
      EXPECT_THAT(e[0], HasSubstr(c.reason));
      // The next use reads again, and warns.
      validation::fn_watch_after_collection(std::string(kNow));
      EXPECT_EQ(sent_.size(), 1u);
    }
  }
}

TEST_F(UnreadableFiles, AnUnreadableOutboxIsNeitherEmptiedNorSentFrom) {
  for (const auto& c : kReadFaults) {
    // The outbox is parsed as it is read: a failed read there is the stream's, which
    // the end-to-end test reaches through the system call.
    if (c.step != FileStep::open) continue;
    SCOPED_TRACE(c.name);
    next_case();
    const auto before = files();
    platform::ScopedFileFaultsForTesting faults(fail_once(notify::outbox_name, c));
    // Keeping a notice reads the outbox first: an unread outbox is not started afresh.
    EXPECT_FALSE(notify::keep_in_outbox("new"));
    EXPECT_EQ(files(), before);
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("[ERROR] Не удалось сохранить уведомление для повторной отправки\n", 0), 0u) << e[0];
    EXPECT_THAT(e[0], HasSubstr(path(notify::outbox_name)));
    EXPECT_THAT(e[0], HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace zerlin::test
