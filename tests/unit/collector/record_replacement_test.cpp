// A collection replaces the records of the record folder one by one: a record whose
// write fails at any step keeps its previous bytes and its ERROR line says so with
// the system's reason; the records it did not write go only after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "base/stop.h"
#include "collector/collector_fixture.h"
#include "collector/loading.h"
#include "collector/records.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/testing.h"

namespace zerlin::test {
namespace {
using json = nlohmann::ordered_json;
using platform::FileStep;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Named after the serial numbers of the two registers in two_registers(), so a collection aims at
// exactly these files.
const std::string kFirst = "00106900123456.json";
const std::string kSecond = "00106900654321.json";
const std::string kHost = "TV123456789_AD987654321.json";
// The previous contents carry the key "old", which a new record does not have. Its presence tells
// a kept record from a rewritten one.
const std::string kOldFirst = "{\"serialNumber\": \"00106900123456\", \"old\": 1}";
const std::string kOldSecond = "{\"serialNumber\": \"00106900654321\", \"old\": 2}";
const std::string kOldHost = "{\"hostname\": \"old\"}";

json slot(int type, const std::string& port) {
  return json{{"type_connect", type}, {"com_port", port}, {"com_baudrate", "115200"}, {"ip", "192.168.0.10"},
              {"ip_port", "5555"}};
}

// The folder starts with a previous record for each of the two registers and one, gone.json, for a
// register that no longer exists. Tests inject a failure into one file step and check which of the
// three were replaced, kept or removed.
class RecordReplacementTest : public CollectorTest {
 protected:
  void SetUp() override {
    CollectorTest::SetUp();
    install_installed();
    write_file(rel(kFirst), kOldFirst);
    write_file(rel(kSecond), kOldSecond);
    write_file(rel("gone.json"), "{\"serialNumber\": \"gone\"}");
  }
  static std::string rel(const std::string& name) { return platform::join_path("date", name); }
  // Both registers answer, on COM5 and COM6.
  void two_registers() {
    // Slot 0 reaches the first register and slot 1 the second, so kFirst is always written before
    // kSecond. The tests that stop in between rely on that order.
    write_scenario(json{{"version", "10.9.5.0"},
                        {"registers", json::array({full_register(com_match("COM5"), "00106900123456"),
                                                   full_register(com_match("COM6"), "00106900654321")})}});
    write_connect(json{{"timeout_to_ip_port", 0}, {"atol", json::array({slot(1, "COM5"), slot(1, "COM6")})}});
  }
  // The service log's ERROR entries (first lines only).
  std::vector<std::string> errors() const {
    // Takes the service log, where a failed record write is reported. Only lines that start with
    // [ERROR] count, so the further lines of an entry are left out and the size is the number of
    // entries.
    std::vector<std::string> out;
    for (const auto& l : log_lines("service"))
      if (l.rfind("[ERROR] ", 0) == 0) out.push_back(l);
    return out;
  }
  // The same filter on the collector's messages, where a failure to delete old data is reported.
  std::vector<std::string> collector_errors() const {
    std::vector<std::string> out;
    for (const auto& l : messages())
      if (l.rfind("[ERROR] ", 0) == 0) out.push_back(l);
    return out;
  }
  // Looks for the name anywhere in the path, so it does not matter which folder precedes it or
  // what is added to it.
  static bool is_record(const std::string& p, const std::string& name) {
    return p.find(name) != std::string::npos;
  }
};

TEST_F(RecordReplacementTest, EveryWriteSucceeds_TheFolderHoldsExactlyTheNewRecords) {
  two_registers();
  collector::get_atol_data();
  EXPECT_THAT(records(), ElementsAre(kFirst, kSecond));
  EXPECT_EQ(record(kFirst)["serialNumber"], "00106900123456");
  EXPECT_FALSE(record(kFirst).contains("old"));
  EXPECT_FALSE(record(kSecond).contains("old"));
  EXPECT_THAT(errors(), IsEmpty());
  auto m = messages();
  // The old set goes after the new one is written.
  auto removed = std::find(m.begin(), m.end(), "[INFO] Старые данные успешно удалены");
  ASSERT_NE(removed, m.end());
  EXPECT_EQ(std::count(m.begin(), m.end(), "[INFO] Данные от ККТ получены"), 2);
  // Nothing may be logged after the removal: it has to be the last act, once both registers have
  // been received.
  EXPECT_EQ(removed, m.end() - 1);
}

// Whichever step fails, the record keeps its previous bytes, the other register is handled
// normally and the stale record is still removed.
TEST_F(RecordReplacementTest, AFailureAtEachStepKeepsThePreviousRecord) {
  struct Case {
    const char* name;
    FileStep step;
    int err;
    std::string reason;
  };
  // The reasons are written as numbers, 28 for ENOSPC, 5 for EIO, 30 for EROFS and 13 for EACCES.
  // The value of EDQUOT differs between systems, so its text is built from the macro.
  const Case cases[] = {
      {"temporary not created, disk full", FileStep::create, ENOSPC, "(errno 28)"},
      {"write, disk full", FileStep::write, ENOSPC, "(errno 28)"},
#ifdef EDQUOT
      {"write, quota", FileStep::write, EDQUOT, "(errno " + std::to_string(EDQUOT) + ")"},
#endif
      {"flush, I/O error", FileStep::flush, EIO, "(errno 5)"},
      {"rename, read-only", FileStep::rename, EROFS, "(errno 30)"},
      {"rename, no access", FileStep::rename, EACCES, "(errno 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    two_registers();
    int injected = 0;
    // Asked at every file step while it is in scope, so it has to be declared before the
    // collection and stay alive through it. A default Status lets the real step go ahead; only the
    // chosen step on the first record is made to fail.
    platform::ScopedFileFaultsForTesting faults([&](FileStep step, const std::string& p) {
      if (step != c.step || !is_record(p, kFirst)) return platform::Status();
      ++injected;
      return platform::status_from_errno(c.err);
    });
    collector::get_atol_data();

    // Exactly one: the step was reached, and the write was not tried again after failing.
    EXPECT_EQ(injected, 1);
    EXPECT_EQ(read_file(rel(kFirst)), kOldFirst) << "byte for byte as before";
    EXPECT_FALSE(record(kSecond).contains("old")) << "the other register's record is new";
    EXPECT_THAT(records(), ElementsAre(kFirst, kSecond)) << "no temporary left, the stale record gone";
    const auto e = errors();
    // The checks below index e[0], so the test must stop here if the list is empty.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("[ERROR] Не удалось записать данные в '" + path(rel(kFirst)) + "'. ", 0), 0u) << e[0];
    EXPECT_THAT(e[0], HasSubstr(c.reason));
    EXPECT_THAT(e[0], HasSubstr("прежняя запись сохранена без изменений"));
    // The register still enters the fiscals register.
    EXPECT_EQ(service_json()["fiscals"].size(), 2u);
  }
}

// With no previous record to keep, the error line has to say that there was none, and the failed
// write must leave neither a partial record nor a temporary.
TEST_F(RecordReplacementTest, ARegisterWithoutARecordBeforeSaysSo) {
  std::filesystem::remove(platform::to_path(path(rel(kFirst))));
  two_registers();
  platform::ScopedFileFaultsForTesting faults([&](FileStep step, const std::string& p) {
    return step == FileStep::write && is_record(p, kFirst) ? platform::status_from_errno(ENOSPC) : platform::Status();
  });
  collector::get_atol_data();
  EXPECT_THAT(records(), ElementsAre(kSecond));
  const auto e = errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_THAT(e[0], HasSubstr("прежней записи нет"));
}

// The removal comes after the new records are in place, so its failure can cost none of them. The
// line that reports success must then be missing.
TEST_F(RecordReplacementTest, AStaleRecordThatCannotBeDeletedIsReportedAndTheNewOnesStay) {
  two_registers();
  platform::ScopedFileFaultsForTesting faults([&](FileStep step, const std::string& p) {
    return step == FileStep::remove && is_record(p, "gone.json") ? platform::status_from_errno(EACCES)
                                                                  : platform::Status();
  });
  collector::get_atol_data();
  EXPECT_THAT(records(), ElementsAre(kFirst, kSecond, "gone.json"));
  EXPECT_FALSE(record(kFirst).contains("old"));
  EXPECT_THAT(collector_errors(), ElementsAre("[ERROR] Error: Не удалось удалить старые данные"));
  EXPECT_THAT(messages(), ::testing::Not(::testing::Contains("[INFO] Старые данные успешно удалены")));
}

TEST_F(RecordReplacementTest, ACollectionCutShortKeepsTheRecordsItDidNotReach) {
  two_registers();
  // The stop comes while the first record is written: the second register is not read.
  platform::ScopedFileFaultsForTesting faults([&](FileStep step, const std::string& p) {
    // The stop is raised at the rename, the last step of the first write, and the default Status
    // returned below lets that rename succeed. The first record is therefore new, the second is
    // never begun, and gone.json stays because a collection cut short does not know which records
    // are stale.
    if (step == FileStep::rename && is_record(p, kFirst)) request_stop();
    return platform::Status();
  });
  collector::get_atol_data();
  EXPECT_THAT(records(), ElementsAre(kFirst, kSecond, "gone.json"));
  EXPECT_FALSE(record(kFirst).contains("old"));
  EXPECT_EQ(read_file(rel(kSecond)), kOldSecond);
}

TEST_F(RecordReplacementTest, AHostRecordWhoseWriteFailsKeepsItsPreviousBytes) {
  write_file(rel(kHost), kOldHost);
  // No register answers: the host record is written, the device records stay.
  write_scenario(json{{"version", "10.9.5.0"}, {"registers", json::array()}});
  // Slot 0 finds no register, which is what brings the host record; slot 1 has type 0 and is
  // skipped.
  write_connect(json{{"timeout_to_ip_port", 0}, {"atol", json::array({slot(1, "COM5"), slot(0, "COM6")})}});
  // The cases share one folder and one log, with no next_case() between them. The previous host
  // record has to survive all four failures in turn, and the errors add up, which is why each pass
  // looks at the last entry.
  for (FileStep step : {FileStep::create, FileStep::write, FileStep::flush, FileStep::rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    platform::ScopedFileFaultsForTesting faults([&](FileStep s, const std::string& p) {
      return s == step && is_record(p, kHost) ? platform::status_from_errno(ENOSPC) : platform::Status();
    });
    collector::get_atol_data();
    EXPECT_EQ(read_file(rel(kHost)), kOldHost);
    EXPECT_THAT(records(), ElementsAre(kFirst, kSecond, kHost, "gone.json"));
    const auto e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().rfind("[ERROR] Не удалось записать данные в '" + path(rel(kHost)) + "'. ", 0), 0u) << e.back();
    EXPECT_THAT(e.back(), HasSubstr("No space left on device (errno 28)"));
    EXPECT_THAT(e.back(), HasSubstr("прежняя запись сохранена без изменений"));
  }
  // 4 is one for each of create, write, flush and rename.
  EXPECT_EQ(errors().size(), 4u) << "one line per failed write";
}

#ifndef _WIN32
// Links in the record folder, or the folder itself a link, lead elsewhere: nothing is
// written through them and nothing behind them is deleted.
TEST_F(RecordReplacementTest, LinksAreReplacedOrRemovedNeverFollowed) {
  namespace fs = std::filesystem;
  const fs::path outside = fs::path(platform::to_path(path("outside")));
  write_file("outside/record.json", "outside record");
  write_file("outside/other.json", "outside other");
  write_file("outside/folder/kept.json", "outside kept");
  fs::remove(platform::to_path(path(rel(kFirst))));
  // Two kinds of link: this one stands where a new record goes and has to be replaced by a regular
  // file, while other.json matches no register and has to be removed like any stale record. The
  // targets of both must keep their contents.
  fs::create_symlink(outside / "record.json", platform::to_path(path(rel(kFirst))));
  fs::create_symlink(outside / "other.json", platform::to_path(path(rel("other.json"))));
  two_registers();
  collector::get_atol_data();
  EXPECT_THAT(records(), ElementsAre(kFirst, kSecond));
  // symlink_status looks at the link itself; status would follow it and report the target.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(platform::to_path(path(rel(kFirst))))));
  EXPECT_FALSE(record(kFirst).contains("old"));
  EXPECT_EQ(read_file("outside/record.json"), "outside record");
  EXPECT_EQ(read_file("outside/other.json"), "outside other");

  next_case();
  write_file("outside/folder/kept.json", "outside kept");
  // In the second half the record folder itself is the link. It has to be replaced by a real
  // folder, and kept.json behind it must stay.
  fs::remove_all(platform::to_path(path("date")));
  fs::create_symlink(fs::path(platform::to_path(path("outside"))) / "folder", platform::to_path(path("date")));
  two_registers();
  collector::get_atol_data();
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(platform::to_path(path("date")))));
  EXPECT_THAT(records(), ElementsAre(kFirst, kSecond));
  EXPECT_EQ(read_file("outside/folder/kept.json"), "outside kept");
}

// A record folder that is a link the service cannot remove (a folder it may not
// change, a read-only mount): nothing is written through it, nothing behind it goes.
TEST_F(RecordReplacementTest, AFolderLinkThatCannotBeRemovedIsNeitherWrittenNorEmptied) {
  namespace fs = std::filesystem;
  write_file("outside/folder/kept.json", "outside kept");
  write_file("outside/folder/sub/deeper.json", "outside deeper");
  fs::remove_all(platform::to_path(path("date")));
  fs::create_symlink(fs::path(platform::to_path(path("outside"))) / "folder", platform::to_path(path("date")));
  two_registers();
  const std::string date = path("date");
  // Fails only the removal of the link, compared by its exact path. Deleting a file behind the
  // link would not be held back here and would show in the listing below.
  platform::ScopedFileFaultsForTesting faults([&](FileStep step, const std::string& p) {
    return step == FileStep::remove && p == date ? platform::status_from_errno(EACCES) : platform::Status();
  });
  collector::get_atol_data();

  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(platform::to_path(date))));
  std::vector<std::string> outside;
  // Lists everything behind the link with relative names, so both a record written through it and
  // a file deleted through it change the result.
  for (const auto& e : fs::recursive_directory_iterator(platform::to_path(path("outside/folder"))))
    outside.push_back(platform::from_path(e.path().lexically_relative(platform::to_path(path("outside/folder")))));
  std::sort(outside.begin(), outside.end());
  EXPECT_THAT(outside, ElementsAre("kept.json", "sub", "sub/deeper.json"));
  EXPECT_EQ(read_file("outside/folder/kept.json"), "outside kept");
  const auto e = errors();
  ASSERT_EQ(e.size(), 2u) << "each register's record";
  for (const auto& line : e) EXPECT_THAT(line, HasSubstr("Не удалось записать данные при создании файла"));
  const auto m = messages();
  EXPECT_EQ(std::count(m.begin(), m.end(), "[INFO] Старые данные успешно удалены"), 0);
  // At least one, because the number of times the removal is tried is not fixed here.
  EXPECT_GE(std::count_if(m.begin(), m.end(),
                          [](const std::string& l) { return l == "[ERROR] Error: Не удалось удалить старые данные"; }),
            1);
}
#endif

// What stands where the records go but holds none (a file named like the folder, a
// folder named like a record) is cleared, as the whole folder used to be.
TEST_F(RecordReplacementTest, AFileInTheFoldersPlaceOrAFolderInARecordsPlaceIsReplaced) {
  namespace fs = std::filesystem;
  // First half: a plain file named date stands where the folder should be and has to give way to a
  // folder.
  fs::remove_all(platform::to_path(path("date")));
  write_file("date", "not a folder");
  two_registers();
  collector::get_atol_data();
  EXPECT_THAT(records(), ElementsAre(kFirst, kSecond));
  EXPECT_THAT(errors(), IsEmpty());

  next_case();
  fs::remove(platform::to_path(path(rel(kFirst))));
  // Second half: the path of the first record is a folder that is not empty. A file cannot be
  // renamed over it, so the folder and its contents have to go before the record can take its
  // place.
  write_file(rel(kFirst + "/sub/x.json"), "a folder in a record's place");
  two_registers();
  collector::get_atol_data();
  EXPECT_THAT(records(), ElementsAre(kFirst, kSecond));
  EXPECT_TRUE(fs::is_regular_file(platform::to_path(path(rel(kFirst)))));
  EXPECT_EQ(record(kFirst)["serialNumber"], "00106900123456");
  EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace zerlin::test
