/*
 * Checks the rule that ties a serial number to a file name in the record folder, and the read of
 * one record file with the ways it can fail. The name functions are run as a pair: what one
 * returns is fed to the other and must give the start value back. The read tests put real files in
 * a program folder and look at the result object, which carries a fault instead of throwing. A
 * caller that wants an exception asks for it afterwards with throw_store_error, so those tests
 * first check the fault and then the StoreError made from it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/path.h"
#include "platform/testing.h"
#include "settings/record_files.h"
#include "settings/store.h"
#include "support/file_faults.h"
#include "support/program_folder.h"

namespace zerlin::settings {
namespace {
using Fault = DeviceRecordRead::Fault;

TEST(RecordFileNamesTest, SerialOfRecordFileIsTheInverseOfRecordFileName) {
  // Serial numbers, and what record_file_name makes of them.
  struct Serial {
    const char* serial;
    // nullopt marks a serial number that cannot name a file, so the round trip below is skipped
    // for it.
    std::optional<std::string> name;
  } serials[] = {
      {"00106900123456", "00106900123456.json"},
      {"", ".json"},  // the collector writes ".json" for an empty serial number
      {"ККТ-1 (касса)", "ККТ-1 (касса).json"},
      {"a.json", "a.json.json"},
      {"...", "....json"},
      {"TV123_AD456", "TV123_AD456.json"},
      {"..", std::nullopt},
      {"a/b", std::nullopt},
      {"x:y", std::nullopt},
  };
  for (const auto& c : serials) {
    SCOPED_TRACE(std::string("serial '") + c.serial + "'");
    const auto name = record_file_name(c.serial);
    ASSERT_EQ(name, c.name);
    if (name) {
      EXPECT_EQ(serial_of_record_file(*name), c.serial);
    }
  }

  // File names of the record folder, and the serial number each is the record of.
  struct Name {
    const char* name;
    // The rule takes one ".json" off the end and tests what is left as a serial number:
    // "a.json.json" gives "a.json", while "...json" leaves "..", which is refused. The ending is
    // matched with its case, so "x.JSON" is no record.
    std::optional<std::string> serial;
  } names[] = {
      {"00106900123456.json", "00106900123456"},
      {".json", ""},
      {"a.json.json", "a.json"},
      {"ККТ.json", "ККТ"},
      {"x.JSON", std::nullopt},
      {"x.json.tmp", std::nullopt},
      {"json", std::nullopt},
      {"", std::nullopt},
      {"..json", std::nullopt},     // "." names a folder
      {"...json", std::nullopt},    // ".." too
      {"a:b.json", std::nullopt},   // no serial number gives it
      {"a\\b.json", std::nullopt},
      {"nl\n.json", std::nullopt},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(std::string("file '") + c.name + "'");
    const auto serial = serial_of_record_file(c.name);
    // An assertion that stops the test, since the way back below would only repeat a wrong serial
    // number.
    ASSERT_EQ(serial, c.serial);
    if (serial) {
      EXPECT_EQ(record_file_name(*serial), c.name);
    }
  }
}

class DeviceRecordReadTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // At debug level the check for an empty log covers debug lines too.
    setup_logs("debug");
    std::filesystem::create_directories(platform::to_path(record_folder()));
  }
  std::string record_path() const { return path("date/0001.json"); }
};

// The rows share one path, and "no file" follows rows that wrote it, so it relies on next_case to
// clear the record away between rows.
TEST_F(DeviceRecordReadTest, ReadsWhatTheFileHoldsAndLogsNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    Fault fault;
  } cases[] = {
      {"a record", R"({"serialNumber": "0001", "fn_serial": "9999", "v_time": "2024-05-01 10:00:00"})", Fault::none},
      {"a record without its keys", R"({"modelName": "АТОЛ 30Ф"})", Fault::none},
      {"an empty object", "{}", Fault::none},
      {"no file", std::nullopt, Fault::missing},
      {"an empty file", "", Fault::malformed},
      {"not JSON", "{\"serialNumber\": ", Fault::malformed},
      {"a byte-order mark", "\xEF\xBB\xBF{}", Fault::malformed},
      {"an array", R"([{"serialNumber": "0001"}])", Fault::not_object},
      {"a text", R"("0001")", Fault::not_object},
      {"null", "null", Fault::not_object},
      {"not UTF-8", "{\"serialNumber\": \"\xFF\"}", Fault::not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) write_file("date/0001.json", *c.bytes);
    const DeviceRecordRead read = read_device_record(record_path());
    EXPECT_EQ(read.path, record_path());
    EXPECT_EQ(read.fault, c.fault);
    EXPECT_EQ(read.ok(), c.fault == Fault::none);
    // Of the faults in this table only bad UTF-8 counts as the store's. A missing, malformed or
    // non-object record is reported by its fault alone.
    EXPECT_EQ(read.store_fault(), c.fault == Fault::not_utf8);
    if (read.ok()) {
      // The whole document is compared, so members that the reader has no key for must come
      // through as well.
      EXPECT_EQ(read.record, Document::parse(*c.bytes));
    } else {
      EXPECT_TRUE(read.record.is_null()) << "a record that was not read is not half there";
    }
    EXPECT_TRUE(log_lines().empty()) << "each reader tells its own lines";
    next_case();
  }
}

TEST_F(DeviceRecordReadTest, KeysAreReadAsTextOrNothing) {
  write_file("date/0001.json", R"({"serialNumber": "0001", "fn_serial": 9999, "v_time": null, "vc": ""})");
  const DeviceRecordRead read = read_device_record(record_path());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(record_text(read.record, record_key::serial_number), "0001");
  // An empty text is a value of its own and stays distinct from nullopt, which stands for absent,
  // null or a wrong type.
  EXPECT_EQ(record_text(read.record, record_key::vc), "");
  EXPECT_EQ(record_text(read.record, record_key::fn_serial), std::nullopt) << "a number is no text";
  EXPECT_EQ(record_text(read.record, record_key::v_time), std::nullopt);
  EXPECT_EQ(record_text(read.record, record_key::date_time_end), std::nullopt) << "missing";
  // A document that is no object gives nullopt as well, so a caller need not check the type first.
  EXPECT_EQ(record_text(Document::array(), record_key::serial_number), std::nullopt);
}

TEST_F(DeviceRecordReadTest, ARecordThatIsThereAndCannotBeReadIsTheStoresFault) {
  for (const auto& fault : test::kReadFaults) {
    SCOPED_TRACE(fault.name);
    write_file("date/0001.json", R"({"serialNumber": "0001"})");
    // Set up after the record is written, so that the failure meets the read and not the write. It
    // lasts for one pass of the loop.
    platform::ScopedFileFaultsForTesting faults(test::fail_once("0001.json", fault));
    const DeviceRecordRead read = read_device_record(record_path());
    EXPECT_EQ(read.fault, Fault::unreadable);
    EXPECT_TRUE(read.store_fault()) << "never taken for a missing record";
    EXPECT_NE(read.reason.find(fault.reason), std::string::npos) << read.reason;
    EXPECT_NE(read.reason.find(record_path()), std::string::npos) << read.reason;
    // Caught by hand because the text and the cause are checked, not just the type. ADD_FAILURE is
    // reached only if the call returns.
    try {
      read.throw_store_error();
      ADD_FAILURE() << "no StoreError";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.what(), read.reason);
      EXPECT_EQ(e.cause(), StoreError::Cause::unreadable);
    }
    next_case();
  }

  // A folder in a record's place, and bytes that are not UTF-8: the store's words.
  std::filesystem::create_directories(platform::to_path(record_path()));
  // The folder could take the record's path only because the loop's last next_case left that path
  // free.
  DeviceRecordRead folder = read_device_record(record_path());
  EXPECT_EQ(folder.fault, Fault::not_a_file);
  EXPECT_EQ(folder.reason, "'" + record_path() + "' is a folder");
  EXPECT_THROW(folder.throw_store_error(), StoreError);

  // A second name is used because 0001.json is a folder by now. The byte C3 opens a two-byte UTF-8
  // sequence, but the closing quote follows it, so the sequence is cut short.
  write_file("date/0002.json", "{\"serialNumber\": \"\xC3\"}");
  DeviceRecordRead not_utf8 = read_device_record(path("date/0002.json"));
  ASSERT_EQ(not_utf8.fault, Fault::not_utf8);
  EXPECT_EQ(not_utf8.reason, "'" + path("date/0002.json") + "' is not valid UTF-8 text");
  try {
    not_utf8.throw_store_error();
    ADD_FAILURE() << "no StoreError";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.cause(), StoreError::Cause::not_utf8);
  }
}

}  // namespace
}  // namespace zerlin::settings
