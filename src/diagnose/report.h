#pragma once
// What diagnose prints: sections of indented lines, PROBLEM lines gathered for the
// closing result, and the helpers every section uses to show a setting as the
// service would read it.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "settings/json_text.h"
#include "settings/service_settings.h"

namespace zerlin::diagnose {

using settings::Document;
using Path = std::initializer_list<std::string_view>;

class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void section(const std::string& title) { out_ << "\n== " << title << "\n"; }
  void line(const std::string& text) { out_ << "  " << text << "\n"; }
  void problem(const std::string& text) {
    problems_.push_back(text);
    out_ << "  PROBLEM: " << text << "\n";
  }
  // The closing "Result:" line; 0 when no problem was found, else 1.
  int finish() {
    out_ << "\n";
    if (problems_.empty()) {
      out_ << "Result: everything the service needs was found." << std::endl;
      return 0;
    }
    out_ << "Result: " << problems_.size() << " problem(s): ";
    for (size_t i = 0; i < problems_.size(); ++i) out_ << (i ? "; " : "") << problems_[i];
    out_ << std::endl;
    return 1;
  }

 private:
  std::ostream& out_;
  std::vector<std::string> problems_;
};

// "a.b.c" for a member path.
std::string path_name(Path path);
// A value in JSON notation, or "(absent)".
std::string raw(const Document* v);
bool exists(const std::string& path);
inline bool is_text(const Document* v) { return v && v->is_string(); }
inline const std::string& text(const Document* v) { return v->get_ref<const std::string&>(); }

struct SettingsFile {
  std::string path;
  std::optional<Document> doc;  // what the service would use: the file, or the defaults that replace it
};

// Reads `name` from the program folder without changing it: a missing or malformed
// file is reported and the defaults that would replace it are used.
SettingsFile read_settings(Report& r, const char* name, const Document& defaults);
// An integer setting: its raw value and what it reads as under the one rule.
std::int64_t int_setting(Report& r, const Document& doc, Path path, std::int64_t fallback,
                         const std::string& note = {});
// An integer setting of service.json: its raw value and what the view reads it as.
std::int64_t int_setting(Report& r, const Document& doc, const settings::IntSetting& setting,
                         const settings::ServiceSettings& view);
// A text setting; nullopt (reported) when it is there but not a text. `fallback`
// empty: required.
std::optional<std::string> text_setting(Report& r, const Document& doc, const settings::MemberPath& path,
                                        const std::optional<std::string>& fallback, bool needed);

}  // namespace zerlin::diagnose
