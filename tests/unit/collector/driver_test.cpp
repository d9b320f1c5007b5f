// The driver handle and the text conversion at the driver boundary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "collector/collector_fixture.h"
#include "collector/driver.h"
#include "collector/driver_abi.h"

namespace zerlin::test {
namespace {
using json = nlohmann::ordered_json;
using collector::Driver;
using collector::DriverError;
using collector::Generation;

// The samples cover the empty string, plain ASCII, Cyrillic with quotes, a character beyond U+FFFF
// and the control character 0x7F. Each has to come back byte for byte after going to wide text and
// back.
TEST(CollectorWideText, RoundTrip) {
  const char* texts[] = {"", "COM5", "ООО \"Ромашка\"", "emoji 😀 and ∑", "\x7f"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::wstring w = zerlin::to_wide(t);
    EXPECT_EQ(zerlin::from_wide(w), t);
  }
  // One wchar_t per code point where wchar_t is 32 bits, a surrogate pair where it is 16.
  EXPECT_EQ(zerlin::to_wide("😀").size(), sizeof(wchar_t) == 2 ? 2u : 1u);
}

TEST(CollectorWideText, RejectsWhatIsNotUnicode) {
  // In order: a byte that never occurs in UTF-8, an overlong form of '/', the surrogate U+D800
  // encoded as three bytes, a lead byte with nothing after it, a continuation byte without a lead,
  // and U+110000, one past the last code point.
  const char* bad_utf8[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xd0", "a\x80", "\xf4\x90\x80\x80"};
  for (const char* t : bad_utf8) {
    // The raw bytes are not valid text, so the trace shows them in GoogleTest's escaped form.
    SCOPED_TRACE(testing::PrintToString(std::string(t)));
    EXPECT_THROW(zerlin::to_wide(t), zerlin::TextError);
  }
  // A high surrogate alone, a low surrogate with no high one before it, and a high one followed by
  // a letter. None is a character, whether wchar_t has 16 or 32 bits.
  const std::wstring bad_wide[] = {std::wstring(1, wchar_t(0xD800)), std::wstring{L'a', wchar_t(0xDC00)},
                                   std::wstring{wchar_t(0xDBFF), L'x'}};
  for (const auto& w : bad_wide) EXPECT_THROW(zerlin::from_wide(w), zerlin::TextError);
}

class CollectorDriverTest : public CollectorTest {
 protected:
  std::unique_ptr<Driver> open_register(Generation g, json reg) {
    write_scenario(json{{"version", "10.9.5.0"}, {"registers", json::array({std::move(reg)})}});
    auto d = Driver::create(sim_library_path(), g);
    // The port has to agree with the com_match("COM5") that the callers build their register with,
    // and the settings have to be in place before open().
    d->set_settings(R"({"Model": 500, "Port": 0, "ComFile": "COM5", "BaudRate": 115200})");
    d->open();
    return d;
  }
};

TEST_F(CollectorDriverTest, DateTimeThatIsNoDateFailsTheRead) {
  struct Case {
    json value;
    const char* expected;  // nullptr: the read fails
  };
  // February 29 separates the leap year rules: 2024 divides by 4 and 2000 by 400, so both pass,
  // while 1900 divides by 100 but not by 400 and fails. Year 9999 is the last one accepted; 10000
  // fails.
  const Case cases[] = {
      {json::array({2024, 2, 29, 23, 59, 59}), "2024-02-29 23:59:59"},
      {json::array({2000, 2, 29, 0, 0, 0}), "2000-02-29 00:00:00"},
      {json::array({9999, 12, 31, 0, 0, 0}), "9999-12-31 00:00:00"},
      {json::array({0, 0, 0, 0, 0, 0}), nullptr},
      {nullptr, nullptr},  // not set
      {json::array({2023, 2, 29, 0, 0, 0}), nullptr},
      {json::array({1900, 2, 29, 0, 0, 0}), nullptr},
      {json::array({2023, 4, 31, 0, 0, 0}), nullptr},
      {json::array({2023, 13, 1, 0, 0, 0}), nullptr},
      {json::array({2023, 1, 1, 24, 0, 0}), nullptr},
      {json::array({2023, 1, 1, 0, 60, 0}), nullptr},
      {json::array({2023, 1, 1, 0, 0, -1}), nullptr},
      {json::array({10000, 1, 1, 0, 0, 0}), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    json reg = full_register(com_match("COM5"));
    reg["validity"] = c.value;
    auto d = open_register(Generation::v10_9, reg);
    // The data type selects what the next query fetches, so it is set first. The query stands
    // outside the expectations: an exception from it fails the case, because only reading the
    // value may throw.
    d->set_param_int(collector::fptr::PARAM_FN_DATA_TYPE, collector::fptr::FNDT_VALIDITY);
    d->fn_query_data();
    if (c.expected)
      EXPECT_EQ(d->get_param_datetime(collector::fptr::PARAM_DATE_TIME).text(), c.expected);
    else
      EXPECT_THROW(d->get_param_datetime(collector::fptr::PARAM_DATE_TIME), DriverError);
  }
}

TEST_F(CollectorDriverTest, ParametersOf10_9FailOnA10_8HandleWithoutCallingTheDriver) {
  using namespace collector::fptr;
  for (Generation g : {Generation::v10_8, Generation::v10_9}) {
    SCOPED_TRACE(g == Generation::v10_8 ? "10.8" : "10.9");
    next_case();
    auto d = open_register(g, full_register(com_match("COM5")));
    for (int param : {PARAM_TRADE_MARKED_PRODUCTS, PARAM_FN_EXECUTION}) {
      // The set is tried on 10.8 only, where it must throw. That is why the check for the set call
      // after the loop can demand its absence on both passes.
      if (g == Generation::v10_8) {
        EXPECT_THROW(d->get_param_bool(param), DriverError);
        EXPECT_THROW(d->get_param_str(param), DriverError);
        EXPECT_THROW(d->set_param_int(param, 1), DriverError);
      } else {
        EXPECT_NO_THROW(d->get_param_bool(param));
        EXPECT_NO_THROW(d->get_param_str(param));
      }
      // One comparison serves both passes: on 10.8 the call must be missing from the simulator's
      // log, on 10.9 it must be there.
      EXPECT_EQ(sim_called("get_param_bool " + std::to_string(param)), g == Generation::v10_9);
      EXPECT_EQ(sim_called("get_param_str " + std::to_string(param)), g == Generation::v10_9);
    }
    EXPECT_FALSE(sim_called("set_param_int 65855"));
  }
}

TEST_F(CollectorDriverTest, CreationFailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::string library;
    const char* detail;
  };
  // `detail` is text that the exception's message must contain: the file name when the file cannot
  // be loaded, the function name when the library loads but is incomplete.
  const Case cases[] = {
      {"missing file", path("nothing-here.so"), "nothing-here.so"},
      {"not a library", path("scenario.json"), "scenario.json"},
      {"lacks a function", sim_library_path(true), "libfptr_end_read_records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A try block rather than EXPECT_THROW, because the message is examined. Reaching ADD_FAILURE
    // means that create() returned; an exception of another type escapes and fails the test.
    try {
      Driver::create(c.library, Generation::v10_8);
      ADD_FAILURE() << "no failure";
    } catch (const DriverError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.detail));
    }
  }
  EXPECT_FALSE(sim_called("create")) << "an incomplete library is never used";
}

TEST_F(CollectorDriverTest, DestroyingTheHandleDestroysTheInstance) {
  { auto d = Driver::create(sim_library_path(), Generation::v10_8); }
  // ElementsAre compares the whole log, so a handle that was never opened may make no call besides
  // these two.
  EXPECT_THAT(sim_calls(), ::testing::ElementsAre("create -> 0", "destroy"));
}

}  // namespace
}  // namespace zerlin::test
