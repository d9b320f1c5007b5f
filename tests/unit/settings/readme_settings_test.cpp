// The README's settings tables against the program: each documented default against
// the default documents, each documented fallback against what the settings view
// (and the notifier's proxy reading) makes of a file without that member. A row that
// names a setting the program does not read, or a setting read but not documented,
// fails too.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "notify/proxy.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "support/program_folder.h"

namespace zerlin::settings {
namespace {

struct Row {
  std::vector<std::string> cells;
  int line;
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The body rows of the first table after `heading`.
std::vector<Row> table_after(const std::string& heading) {
  std::ifstream in(std::string(ZERLIN_TEST_FIXTURES) + "/../../README.md");
  std::vector<Row> rows;
  std::string line;
  bool in_section = false, in_table = false;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!in_section) {
      in_section = line == heading;
      continue;
    }
    if (line.rfind("|", 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    if (line.rfind("|---", 0) == 0 || line.rfind("| Setting", 0) == 0) continue;
    Row row{{}, n};
    // No settings cell holds a '|' of its own.
    std::stringstream cells(line.substr(1, line.size() - 2));
    for (std::string cell; std::getline(cells, cell, '|');) row.cells.push_back(trim(cell));
    rows.push_back(row);
  }
  return rows;
}

// The backticked pieces of a cell, in order.
std::vector<std::string> code_spans(const std::string& cell) {
  std::vector<std::string> out;
  static const std::regex span("`([^`]*)`");
  for (std::sregex_iterator it(cell.begin(), cell.end(), span), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// "a.b.c" or "atol[1].com_port" as a member of `doc`; nullptr when absent.
const Document* member_at(const Document& doc, const std::string& name) {
  const Document* at = &doc;
  std::stringstream steps(name);
  for (std::string step; std::getline(steps, step, '.');) {
    std::size_t index = std::string::npos;
    if (auto bracket = step.find('['); bracket != std::string::npos) {
      index = std::stoul(step.substr(bracket + 1));
      step.resize(bracket);
    }
    if (!at->is_object() || !at->contains(step)) return nullptr;
    at = &(*at)[step];
    if (index != std::string::npos) {
      if (!at->is_array() || at->size() <= index) return nullptr;
      at = &(*at)[index];
    }
  }
  return at;
}

// `doc` with the member `name` ("a.b") set to `value`.
Document with_member(Document doc, const std::string& name, const Document& value) {
  Document* at = &doc;
  std::stringstream steps(name);
  for (std::string step; std::getline(steps, step, '.');) at = &(*at)[step];
  *at = value;
  return doc;
}

// `doc` with the member `name` ("a.b") taken out.
Document without(Document doc, const std::string& name) {
  const auto dot = name.rfind('.');
  Document* parent = &doc;
  if (dot != std::string::npos) {
    std::stringstream steps(name.substr(0, dot));
    for (std::string step; std::getline(steps, step, '.');) {
      if (!parent->is_object() || !parent->contains(step)) return doc;  // absent already
      parent = &(*parent)[step];
    }
  }
  if (parent->is_object()) parent->erase(name.substr(dot == std::string::npos ? 0 : dot + 1));
  return doc;
}

std::string number(std::int64_t n) { return std::to_string(n); }
std::string flag(bool b) { return b ? "1" : "0"; }
std::string name_or_none(const std::optional<std::string>& s) { return s.value_or("(none)"); }
// What the view reads a text member as: empty means the described default applies.
std::string described(const std::string& s, const char* when_empty) { return s.empty() ? when_empty : s; }

constexpr const char* kSystemRoots = "the system's trusted roots";

// The proxy the notifier would use for `config`: "a direct connection" when none.
std::string proxy_of(const Document& config) {
  const auto proxy = notify::proxy_setting(config);
  if (!proxy) return "(refused)";
  return proxy->url.empty() ? "a direct connection" : proxy->url;
}

using Reader = std::function<std::string(const Document&)>;

// Every member of service.json that the program reads with a fallback, and what it
// makes of a document: the fallback's value, or its description in the README's words.
const std::map<std::string, Reader>& readers() {
  static const std::map<std::string, Reader> r = {
      {"service.updater_mode", [](const Document& d) { return number(service_settings(d).updater_mode); }},
      {"service.updater_name", [](const Document& d) { return name_or_none(service_settings(d).updater_name); }},
      {"service.reboot_file", [](const Document& d) { return name_or_none(service_settings(d).reboot_file); }},
      {"service.log_level",
       [](const Document& d) {
         const auto level = logging::parse_level(service_settings(d).log_level);
         return std::string(logging::level_name(level.value_or(logging::Level::info)));
       }},
      {"service.log_days", [](const Document& d) { return number(service_settings(d).log_days); }},
      {"validation_fn.enabled", [](const Document& d) { return flag(service_settings(d).validation_enabled); }},
      {"validation_fn.interval", [](const Document& d) { return number(service_settings(d).interval); }},
      {"validation_fn.trigger_days", [](const Document& d) { return number(service_settings(d).trigger_days); }},
      {"validation_fn.target_time",
       [](const Document& d) {
         const Document& t = service_settings(d).target_time;
         return t.is_string() ? t.get<std::string>() : t.dump();
       }},
      {"validation_fn.delete_days", [](const Document& d) { return number(service_settings(d).delete_days); }},
      {"notification.enabled", [](const Document& d) { return flag(service_settings(d).notification_enabled); }},
      {"notification.authentication.encryption",
       [](const Document& d) { return number(service_settings(d).encryption); }},
      {"notification.max_attempts", [](const Document& d) { return number(service_settings(d).max_attempts); }},
      {"notification.delay", [](const Document& d) { return number(service_settings(d).delay); }},
      {"notification.api_url",
       [](const Document& d) { return described(service_settings(d).api_url, fallback::api_url); }},
      {"notification.ca_file", [](const Document& d) { return described(service_settings(d).ca_file, kSystemRoots); }},
      {"notification.proxy", proxy_of},
      {"notification.proxy_ca_file",
       [](const Document& d) {
         Document with_proxy = d;
         with_proxy["notification"]["proxy"] = "http://proxy.example:3128";
         const auto proxy = notify::proxy_setting(with_proxy);
         return proxy ? described(proxy->ca_file, kSystemRoots) : std::string("(refused)");
       }},
      {"notification.outbox_days", [](const Document& d) { return number(service_settings(d).outbox_days); }},
      {"fn_watch.enabled", [](const Document& d) { return flag(service_settings(d).fn_watch.enabled); }},
      {"fn_watch.expiry_days", [](const Document& d) { return number(service_settings(d).fn_watch.expiry_days); }},
      {"fn_watch.unsent_days", [](const Document& d) { return number(service_settings(d).fn_watch.unsent_days); }},
      {"fn_watch.repeat_hours", [](const Document& d) { return number(service_settings(d).fn_watch.repeat_hours); }},
      {"metrics.textfile_dir", [](const Document& d) { return described(service_settings(d).textfile_dir, "off"); }},
      {"driver.call_timeout", [](const Document& d) { return number(service_settings(d).call_timeout_seconds()); }},
  };
  return r;
}

// What a fallback cell says the member reads as when absent: a number, a text in
// backticks (`"x"` or `x`), INFO, or a description before any parenthesis.
std::string documented_fallback(const std::string& cell) {
  if (!cell.empty() && (std::isdigit(static_cast<unsigned char>(cell[0])) || cell[0] == '-'))
    return cell.substr(0, cell.find_first_not_of("-0123456789"));
  if (cell.rfind('`', 0) == 0) {
    std::string code = code_spans(cell).front();
    if (code.size() >= 2 && code.front() == '"' && code.back() == '"') code = code.substr(1, code.size() - 2);
    return code;
  }
  return trim(cell.substr(0, cell.find(" (")));
}

// The notifier's proxy reading logs: into this test's own folder, never into the
// next test's lines.
class ReadmeSettings : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    setup_logs("debug");
  }
};

TEST_F(ReadmeSettings, ServiceJsonTableMatchesTheProgram) {
  const auto rows = table_after("### `service.json`");
  ASSERT_GT(rows.size(), 20u) << "the service.json settings table was not found in README.md";
  std::set<std::string> documented;
  for (const Row& row : rows) {
    ASSERT_EQ(row.cells.size(), 4u) << "README.md line " << row.line;
    const std::string name = code_spans(row.cells[0]).at(0);
    documented.insert(name);
    SCOPED_TRACE("README.md line " + std::to_string(row.line) + ": " + name);
    const std::string& default_cell = row.cells[1];
    const std::string& fallback_cell = row.cells[2];

    // Default: what a new service.json holds, in JSON notation; *(absent)*: not written.
    const Document* in_new_file = member_at(service_data(), name);
    if (default_cell == "*(absent)*") {
      EXPECT_EQ(in_new_file, nullptr) << "a new service.json holds it";
    } else {
      ASSERT_NE(in_new_file, nullptr) << "a new service.json does not hold it";
      EXPECT_EQ(in_new_file->dump(), code_spans(default_cell).at(0));
    }

    if (fallback_cell.empty() || fallback_cell == "required") {
      EXPECT_EQ(readers().count(name), 0u) << "the program has a fallback for it; the README gives none";
      continue;
    }
    ASSERT_EQ(readers().count(name), 1u) << "the README gives a fallback the program does not read";
    const Reader& read = readers().at(name);
    const Document absent = without(service_data(), name);
    EXPECT_EQ(read(absent), documented_fallback(fallback_cell)) << "with the member absent";
    // "(also `null` or `""`)": those values read the same.
    if (auto also = fallback_cell.find("(also "); also != std::string::npos) {
      for (const std::string& code : code_spans(fallback_cell.substr(also))) {
        EXPECT_EQ(read(with_member(service_data(), name, Document::parse(code))), documented_fallback(fallback_cell))
            << "with the member " << code;
      }
    }
    // A value that does not read as a whole number gives the fallback too (the rule
    // above the table), where the fallback is a number.
    if (std::isdigit(static_cast<unsigned char>(fallback_cell[0]))) {
      EXPECT_EQ(read(with_member(service_data(), name, "abc")), documented_fallback(fallback_cell))
          << "with the member \"abc\"";
    }
  }
  for (const auto& [name, read] : readers())
    EXPECT_EQ(documented.count(name), 1u) << name << " is read by the program but has no row in README.md";
}

TEST_F(ReadmeSettings, ConnectJsonDefaultsMatchTheDefaultFile) {
  const auto rows = table_after("### `connect.json`");
  ASSERT_GT(rows.size(), 4u) << "the connect.json settings table was not found in README.md";
  for (const Row& row : rows) {
    ASSERT_EQ(row.cells.size(), 3u) << "README.md line " << row.line;
    const std::vector<std::string> names = code_spans(row.cells[0]);
    const std::vector<std::string> defaults = code_spans(row.cells[1]);
    SCOPED_TRACE("README.md line " + std::to_string(row.line) + ": " + row.cells[0]);
    // "atol[i].x": one default for both slots, or one per slot; several settings in
    // one row: slot 0's and slot 1's of the first ("a"/"b"), then the second's.
    std::vector<std::pair<std::string, std::string>> expected;
    auto slots_of = [](const std::string& name) {
      const auto at = name.find("[i]");
      if (at == std::string::npos) return std::vector<std::string>{name};
      return std::vector<std::string>{name.substr(0, at) + "[0]" + name.substr(at + 3),
                                      name.substr(0, at) + "[1]" + name.substr(at + 3)};
    };
    std::size_t next = 0;
    for (const std::string& name : names) {
      const auto slots = slots_of(name);
      const bool one_for_all = names.size() == 1 ? defaults.size() == 1 : next + 1 == defaults.size();
      for (std::size_t k = 0; k < slots.size(); ++k) {
        ASSERT_LT(next, defaults.size());
        expected.emplace_back(slots[k], defaults[next]);
        if (!one_for_all) ++next;
      }
      if (one_for_all) ++next;
    }
    EXPECT_EQ(next, defaults.size()) << "defaults left over";
    for (const auto& [name, value] : expected) {
      const Document* in_new_file = member_at(connect_data(), name);
      ASSERT_NE(in_new_file, nullptr) << name << " is not in a new connect.json";
      EXPECT_EQ(in_new_file->dump(), value) << name;
    }
  }
}

}  // namespace
}  // namespace zerlin::settings
