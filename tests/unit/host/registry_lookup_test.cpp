// TeamViewer and LiteManager identifiers against a fake registry, and the host name.
#include <gtest/gtest.h>

#include <functional>

#include "base/utf8.h"
#include "host/host_test_support.h"
#include "host/identifiers.h"
#include "platform/host.h"

namespace zerlin::test {
namespace {

using platform::RegValue;
using Lines = std::vector<std::string>;

const std::string kTvKey = "SOFTWARE\\TeamViewer";
const std::string kTvMissing = "[WARNING] Реестровый ключ \"ClientID\" для TeamViewer не найден.";
// The cause of a failure is logged on indented lines below this one. new_entries() drops those, so
// the expected lists hold only this heading.
const std::string kRegError = "[ERROR] Произошла ошибка при чтении реестра";
const std::string kLmMissing = "[WARNING] Реестровый ключ \"ID (read only)\" для LiteManager не найден.";

using HostRegistryTest = HostTest;

// A usable value in the 64-bit view ends the lookup; a missing, empty, refused or unreadable one
// lets it go on to the 32-bit view.
TEST_F(HostRegistryTest, TeamViewerTriesThe64BitViewThenThe32BitView) {
  struct View {
    // While this is false the key is not created at all, and place() ignores the other fields.
    bool key = false;
    std::optional<RegValue> value = {};  // ClientID
    bool refuse = false;            // the key cannot be opened
    bool unreadable = false;        // ClientID cannot be read
  };
  struct Case {
    const char* name;
    View v64, v32;
    std::optional<std::string> expected;
    Lines lines;
  };
  // The 32-bit view decides the closing warning. With 0 in the 64-bit view and nothing in the
  // 32-bit one, kTvMissing is logged; with 0 in both, the value exists but is unusable, and the
  // log stays silent. Each refused or unreadable view adds its own kRegError, so two refusals give
  // two lines and no warning.
  const Case cases[] = {
      {"number in the 64-bit view", {true, RegValue{std::uint64_t{1234567890}}}, {}, "1234567890", {}},
      {"text in the 64-bit view wins", {true, RegValue{std::string("417")}}, {true, RegValue{std::uint64_t{5}}},
       "417", {}},
      {"only in the 32-bit view", {}, {true, RegValue{std::uint64_t{417}}}, "417", {}},
      {"key without ClientID in 64, value in 32", {true}, {true, RegValue{std::string("88")}}, "88", {}},
      {"0 in both views", {true, RegValue{std::uint64_t{0}}}, {true, RegValue{std::uint64_t{0}}}, std::nullopt, {}},
      {"empty text in both views", {true, RegValue{std::string()}}, {true, RegValue{std::string()}}, std::nullopt,
       {}},
      {"0 in 64 and missing in 32", {true, RegValue{std::uint64_t{0}}}, {}, std::nullopt, {kTvMissing}},
      {"in neither view", {}, {}, std::nullopt, {kTvMissing}},
      {"refused in 64, found in 32", {true, {}, true}, {true, RegValue{std::uint64_t{555}}}, "555", {kRegError}},
      {"refused in both", {true, {}, true}, {true, {}, true}, std::nullopt, {kRegError, kRegError}},
      {"unreadable in 64, missing in 32", {true, {}, false, true}, {}, std::nullopt, {kRegError, kTvMissing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both views are emptied because reg_ lives for the whole test and a leftover key would answer
    // for the next case.
    reg_.hklm64 = {};
    reg_.hklm32 = {};
    auto place = [](FakeKey& root, const View& v) {
      if (!v.key) return;
      FakeKey& k = root.at(kTvKey);
      if (v.value) k.values["ClientID"] = *v.value;
      k.refuse_open = v.refuse;
      if (v.unreadable) k.failing_value = "ClientID";
    };
    place(reg_.hklm64, c.v64);
    place(reg_.hklm32, c.v32);
    EXPECT_EQ(host::get_teamviewer_id(), c.expected);
    EXPECT_EQ(new_entries(), c.lines);
    // Checked after each case, the error paths included, so that a key left open is reported under
    // its case name and not just at TearDown.
    EXPECT_EQ(reg_.open_keys, 0);
  }
  // Registry failures carry their details.
  auto details = detail_lines();
  // detail_lines() covers the whole log, so one matching line from any of the cases above is
  // enough.
  EXPECT_NE(std::find(details.begin(), details.end(), "  OSError: Access is denied. (code 5)"), details.end());
}

// The top key and the keys below it follow different rules. At the top an empty value is returned
// and a failure is logged as kRegError; below it an empty value is passed over and a failure only
// cuts the search short, so that it ends in kLmMissing if nothing else is found.
TEST_F(HostRegistryTest, LiteManagerSearchesDepthFirstInThe64BitView) {
  struct Case {
    const char* name;
    std::function<void(FakeKey& lm)> build;  // the tree under SOFTWARE\LiteManager
    std::optional<std::string> expected;
    Lines lines;
  };
  const RegValue n0{std::uint64_t{0}};
  const Case cases[] = {
      {"value at the top", [](FakeKey& lm) { lm.values["ID (read only)"] = std::string("TOP-1"); }, "TOP-1", {}},
      {"empty value at the top is returned",
       [&](FakeKey& lm) {
         // The number 0 comes back as the text "0", and the filled value in Server is not used.
         lm.values["ID (read only)"] = n0;
         lm.at("Server").values["ID (read only)"] = std::string("deeper");
       },
       "0", {}},
      {"two levels down",
       [](FakeKey& lm) {
         // A first subkey with nothing in it must not stop the search from reaching the next one.
         lm.sub("Empty");
         lm.at("LiteManager Pro - Server\\Parameters").values["ID (read only)"] = std::uint64_t{4242};
       },
       "4242", {}},
      {"the sibling listed first wins",
       [](FakeKey& lm) {
         // B is created before A, so the result shows that listing order counts and not the
         // alphabet.
         lm.at("B").values["ID (read only)"] = std::string("from B");
         lm.at("A").values["ID (read only)"] = std::string("from A");
       },
       "from B", {}},
      {"an empty value below the top is passed over",
       [&](FakeKey& lm) {
         // A holds 0, so it is passed over together with its subkey Inner; B holds empty text and
         // is passed over as well; C gives the result.
         lm.at("A").values["ID (read only)"] = n0;
         lm.at("A\\Inner").values["ID (read only)"] = std::string("never searched");
         lm.at("B").values["ID (read only)"] = std::string("");
         lm.at("C").values["ID (read only)"] = std::string("ID-C");
       },
       "ID-C", {}},
      {"a refused subkey ends the search among its siblings",
       [](FakeKey& lm) {
         lm.sub("Refused").refuse_open = true;
         lm.at("After").values["ID (read only)"] = std::string("not reached");
       },
       std::nullopt, {kLmMissing}},
      {"a refused subkey does not end the search among its parent's siblings",
       [](FakeKey& lm) {
         // Refused ends the search inside X before Y is reached, so X yields nothing. The loop one
         // level up is not affected and goes on to Z, which gives 7.
         FakeKey& x = lm.sub("X");
         x.sub("Refused").refuse_open = true;
         x.at("Y").values["ID (read only)"] = std::string("not reached");
         lm.at("Z").values["ID (read only)"] = std::uint64_t{7};
       },
       "7", {}},
      {"an unreadable value in a subkey ends its siblings' search",
       [](FakeKey& lm) {
         lm.sub("Bad").failing_value = "ID (read only)";
         lm.at("Good").values["ID (read only)"] = std::string("not reached");
       },
       std::nullopt, {kLmMissing}},
      {"a failed subkey listing ends the search",
       [](FakeKey& lm) {
         lm.at("A").values["ID (read only)"] = std::string("not reached");
         // The listing fails at the first index, so even A, which holds a value, is not reached.
         lm.failing_index = 0;
       },
       std::nullopt, {kLmMissing}},
      {"key without value or subkeys", [](FakeKey&) {}, std::nullopt, {kLmMissing}},
      {"refused top key", [](FakeKey& lm) { lm.refuse_open = true; }, std::nullopt, {kRegError}},
      {"unreadable value at the top", [](FakeKey& lm) { lm.failing_value = "ID (read only)"; }, std::nullopt,
       {kRegError}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reg_.hklm64 = {};
    reg_.hklm32 = {};
    // Creates the top key before the case fills it, so these cases always have one;
    // LiteManagerKeyMissing covers its absence.
    c.build(reg_.hklm64.at("SOFTWARE\\LiteManager"));
    // The 32-bit view is never read.
    reg_.hklm32.at("SOFTWARE\\LiteManager").values["ID (read only)"] = std::string("32-bit");
    EXPECT_EQ(host::get_litemanager_id(), c.expected);
    EXPECT_EQ(new_entries(), c.lines);
    EXPECT_EQ(reg_.open_keys, 0);
  }
}

TEST_F(HostRegistryTest, LiteManagerKeyMissing) {
  // The value in the 32-bit view makes sure that nullopt comes from not reading that view and not
  // from an empty registry. A missing key is a warning, not a registry error.
  reg_.hklm32.at("SOFTWARE\\LiteManager").values["ID (read only)"] = std::string("32-bit");
  EXPECT_EQ(host::get_litemanager_id(), std::nullopt);
  EXPECT_EQ(new_entries(), Lines{kLmMissing});
}

TEST_F(HostRegistryTest, HostName) {
  EXPECT_EQ(host::get_hostname(), "pos-01");
  EXPECT_EQ(new_entries(), Lines{});

  // Replaced after SetUp() has installed src_, so the lookup has to read the source at each call.
  // On failure it returns the fixed text "hostname" instead of an empty name.
  src_.host_name = [] {
    return platform::Result<std::string>(platform::Status(platform::Errc::other, "name lookup failed"));
  };
  EXPECT_EQ(host::get_hostname(), "hostname");
  EXPECT_EQ(new_entries(), Lines{"[ERROR] Не удалось получить имя хоста"});
  EXPECT_EQ(detail_lines(), Lines{"  OSError: name lookup failed"});
}

// A registry text or host name that is not Unicode (an unpaired surrogate, as a
// lax conversion leaves it in UTF-8 form) is no value, with an error line: a value
// that went on would make every record and notice unwritable.
TEST_F(HostRegistryTest, TextsThatAreNotUnicodeGiveNoValue) {
  // ED A0 80 is the three-byte form of U+D800, which UTF-8 forbids. The literal is split because a
  // hex escape takes every hex digit that follows, and the 3 would become part of \x80.
  const std::string surrogate = "12\xED\xA0\x80" "3";
  // The byte FF cannot occur anywhere in UTF-8.
  const std::string stray = "\xFF";
  struct Case {
    const char* name;
    std::function<void()> build;
    // Gives the three lookups one signature; get_hostname() returns a plain string, so its case
    // wraps the result in an optional.
    std::function<std::optional<std::string>()> lookup;
    std::optional<std::string> expected;
    Lines lines;
  };
  // A bad text is treated like a value that cannot be read: TeamViewer logs the error and still
  // takes 417 from the 32-bit view, while LiteManager gives up when the bad text is at the top.
  const Case cases[] = {
      {"TeamViewer: a surrogate in 64, a number in 32",
       [&] {
         reg_.hklm64.at(kTvKey).values["ClientID"] = surrogate;
         reg_.hklm32.at(kTvKey).values["ClientID"] = std::uint64_t{417};
       },
       host::get_teamviewer_id, "417", {kRegError}},
      {"TeamViewer: a stray byte in 32", [&] { reg_.hklm32.at(kTvKey).values["ClientID"] = stray; },
       host::get_teamviewer_id, std::nullopt, {kRegError}},
      {"LiteManager: a surrogate at the top",
       [&] { reg_.hklm64.at("SOFTWARE\\LiteManager").values["ID (read only)"] = surrogate; }, host::get_litemanager_id,
       std::nullopt, {kRegError}},
      {"LiteManager: below the top, like any unreadable value",
       [&] {
         // A is listed first, and its bad text ends the search among its siblings, so B is not
         // reached and only the warning is logged.
         reg_.hklm64.at("SOFTWARE\\LiteManager\\A").values["ID (read only)"] = stray;
         reg_.hklm64.at("SOFTWARE\\LiteManager\\B").values["ID (read only)"] = std::string("not reached");
       },
       host::get_litemanager_id, std::nullopt, {kLmMissing}},
      {"host name", [&] { src_.host_name = [&] { return platform::Result<std::string>("pos-" + stray); }; },
       [] { return std::optional<std::string>(host::get_hostname()); }, "hostname", {"[ERROR] Не удалось получить имя хоста"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reg_.hklm64 = {};
    reg_.hklm32 = {};
    c.build();
    EXPECT_EQ(c.lookup(), c.expected);
    EXPECT_EQ(new_entries(), c.lines);
    EXPECT_EQ(reg_.open_keys, 0);
  }
  // Goes over the whole log, including the detail lines that new_entries() leaves out, because raw
  // bytes could slip in there too.
  for (const auto& l : log_lines()) EXPECT_TRUE(is_valid_utf8(l)) << l;
}

// No test leaves its sources behind: outside a fixture the lookups read the machine.
TEST(HostRealSources, HostNameComesFromTheSystem) {
  auto name = host::get_hostname();
  EXPECT_FALSE(name.empty());
  // A non-empty name alone would prove little, since the lookup falls back to "hostname" on
  // failure; comparing it with the system's own answer rules that out.
  auto system_name = platform::host_name();
  ASSERT_TRUE(system_name.ok()) << system_name;
  EXPECT_EQ(*system_name, name);
}

}  // namespace
}  // namespace zerlin::test
