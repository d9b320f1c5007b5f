// diagnose's "reads as" for every integer setting of service.json is what the view
// that the service runs on reads: the two take each setting from one table.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "diagnose/report.h"
#include "diagnose/sections.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "support/program_folder.h"

namespace zerlin::test {
namespace {
using settings::Document;

class DiagnoseReadsAs : public ProgramFolderTest {
 protected:
  // What diagnose prints of `config`: the service.json section and the FN watch's.
  std::string diagnose(const Document& config) {
    write_file(settings::config_name, settings::to_json_text(config));
    std::ostringstream out;
    diagnose::Report r(out);
    const diagnose::SettingsFile file = diagnose::read_settings(r, settings::config_name, settings::service_data());
    const diagnose::ServiceJson s = diagnose::service_json(r, file);
    EXPECT_TRUE(s.usable);
    if (s.usable) diagnose::fn_watch(r, s, std::nullopt);
    return out.str();
  }
};

// The numbers after "reads as " on the lines that show `name`.
std::vector<std::int64_t> reads_as(const std::string& report, const std::string& name) {
  std::vector<std::int64_t> found;
  std::istringstream in(report);
  const std::string start = "  " + name + " = ";
  const std::string marker = " -> reads as ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) != 0) continue;
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    found.push_back(std::stoll(line.substr(at + marker.size())));
  }
  return found;
}

Document with(const settings::MemberPath& path, const std::optional<Document>& value) {
  Document doc = settings::service_data();
  if (value) {
    settings::set_member(doc, path, *value);
  } else if (auto steps = path.steps(); steps.size() > 1) {
    // Absent: taken out where the defaults have it (a parent they lack holds nothing).
    Document* parent = &doc;
    for (auto step : steps.first(steps.size() - 1)) {
      if (!parent->is_object() || !parent->contains(std::string(step))) return doc;
      parent = &(*parent)[std::string(step)];
    }
    if (parent->is_object()) parent->erase(std::string(steps.back()));
  }
  return doc;
}

TEST_F(DiagnoseReadsAs, EveryIntegerSettingReadsAsTheViewReadsIt) {
  // Whole numbers, the rule's other forms, values it cannot read and the member absent.
  const std::optional<Document> values[] = {
      Document(9), Document(0), Document(-4), Document(" 6 "), Document("+3"), Document(2.9),
      Document(true), Document("abc"), Document("2.0"), Document(nullptr), Document::array({1}), std::nullopt};
  ASSERT_FALSE(settings::int_settings().empty());
  for (const settings::IntSetting* row : settings::int_settings()) {
    const std::string name = row->path.name();
    for (const auto& value : values) {
      SCOPED_TRACE(name + " = " + (value ? value->dump() : "(absent)"));
      const Document config = with(row->path, value);
      const std::vector<std::int64_t> shown = reads_as(diagnose(config), name);
      ASSERT_EQ(shown.size(), 1u) << "diagnose shows it once";
      EXPECT_EQ(shown[0], row->reads_as(settings::service_settings(config)));
    }
  }
}

// Each row is a member of its own: no two rows name the same path or fill the same
// member of the view.
TEST(IntSettingsTable, EachPathAndEachMemberOnce) {
  const auto rows = settings::int_settings();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      SCOPED_TRACE(rows[i]->path.name() + " / " + rows[j]->path.name());
      EXPECT_NE(rows[i]->path.name(), rows[j]->path.name());
      settings::ServiceSettings view;
      EXPECT_NE(&rows[i]->slot(view), &rows[j]->slot(view));
    }
  }
  // The fallback of each is what an empty document reads as.
  const settings::ServiceSettings empty = settings::service_settings(Document::object());
  for (const settings::IntSetting* row : rows) {
    SCOPED_TRACE(row->path.name());
    EXPECT_EQ(row->reads_as(empty), row->fallback);
  }
}

}  // namespace
}  // namespace zerlin::test
