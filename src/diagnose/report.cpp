/*
 * Holds the shared helpers that load a settings file and print one setting as its raw value and
 * the value in effect. read_settings supplies the document, int_setting and text_setting look
 * members up in it, print them, raise problems on the Report and return the value, so that callers
 * show and use the same thing.
 */
#include "diagnose/report.h"

#include <filesystem>

#include "base/program.h"
#include "platform/path.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::diagnose {
namespace fs = std::filesystem;

std::string path_name(Path path) {
  std::string name;
  for (auto step : path) {
    if (!name.empty()) name += '.';
    name += step;
  }
  return name;
}

std::string raw(const Document* v) { return v ? v->dump() : "(absent)"; }

// True for a folder as well as a file; a path that cannot be examined counts as missing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(platform::to_path(path), ec);
}


SettingsFile read_settings(Report& r, const char* name, const Document& defaults) {
  SettingsFile f{platform::join_path(program_folder(), name), std::nullopt};
  const std::string use_defaults = "; the service would replace it with the defaults, shown below";
  std::error_code ec;
  // Only a certain "not found" is reported as missing; a file that cannot be examined for another
  // reason goes on to the read below, which reports why.
  if (fs::status(platform::to_path(f.path), ec).type() == fs::file_type::not_found) {
    r.line("state: missing (" + f.path + ")" + use_defaults);
    r.problem(std::string(name) + " is missing");
    f.doc = defaults;
    return f;
  }
  try {
    // Without create a missing or malformed file is only reported, never replaced.
    auto doc = settings::read_config_file(program_folder(), name, Document(), false);
    if (!doc) {
      r.line("state: malformed (" + f.path + "): not JSON, or saved with a byte-order mark" + use_defaults);
      r.problem(std::string(name) + " is malformed");
      f.doc = defaults;
    } else if (!doc->is_object()) {
      // The document stays empty here, as it does for an unreadable file, so service_json and
      // connect_settings return early with usable false.
      r.line("state: malformed (" + f.path + "): not a JSON object");
      r.problem(std::string(name) + " is not a JSON object");
    } else {
      r.line("state: ok (" + f.path + ")");
      f.doc = std::move(doc);
    }
  } catch (const std::exception& e) {
    r.line("state: unreadable (" + f.path + "): " + e.what());
    r.problem(std::string(name) + " is unreadable");
  }
  return f;
}

namespace {

// The line of an integer setting that reads as `value`, and the problem when a value
// there is ignored.
std::int64_t int_line(Report& r, const std::string& name, const Document* v, std::int64_t value,
                      std::int64_t fallback, const std::string& note) {
  // Tells a real value equal to the fallback from an ignored one by reading again with another
  // fallback. With fallback 5, the text "x" reads as 5 and then 6, so it fell back; a stored 5
  // reads as 5 both times, and a stored 6 fails the first test. The fallback must be below the
  // largest 64-bit value, or the addition overflows.
  const bool fell_back = value == fallback && settings::to_int(v, fallback + 1) == fallback + 1;
  r.line(name + " = " + raw(v) + " -> reads as " + std::to_string(value) + (fell_back ? " (fallback)" : "") +
         (note.empty() ? "" : "; " + note));
  // A value that is there but not a whole number is ignored: the fallback acts in its place.
  if (v && fell_back)
    r.problem(name + " = " + raw(v) + " is not a whole number: the service uses " + std::to_string(value));
  return value;
}

}  // namespace

std::int64_t int_setting(Report& r, const Document& doc, Path path, std::int64_t fallback,
                         const std::string& note) {
  const Document* v = settings::find_member(doc, path);
  return int_line(r, path_name(path), v, settings::to_int(v, fallback), fallback, note);
}

// The value is taken from the view and the raw text from doc, so the view must have been built
// from this same document.
std::int64_t int_setting(Report& r, const Document& doc, const settings::IntSetting& setting,
                         const settings::ServiceSettings& view) {
  return int_line(r, setting.path.name(), settings::find_member(doc, setting.path), setting.reads_as(view),
                  setting.fallback, setting.note(view));
}

std::optional<std::string> text_setting(Report& r, const Document& doc, const settings::MemberPath& path,
                                        const std::optional<std::string>& fallback, bool needed) {
  const Document* v = settings::find_member(doc, path);
  const std::string name = path.name();
  if (is_text(v)) {
    r.line(name + " = " + raw(v));
    return text(v);
  }
  // The fallback stands in only for an absent member; a member of the wrong kind yields no value
  // and a problem even when a fallback exists.
  if (!v && fallback) {
    r.line(name + " = (absent) -> \"" + *fallback + "\" (fallback)");
    return fallback;
  }
  r.line(name + " = " + raw(v));
  // Present but not a text: refused where it is needed, ignored elsewhere; either way wrong.
  if (v || needed) r.problem(name + (v ? " is not a text" : " is missing"));
  return std::nullopt;
}

}  // namespace zerlin::diagnose
