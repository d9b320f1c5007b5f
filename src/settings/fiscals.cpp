/*
 * Keeps the `fiscals` array of service.json: one entry per register serial is updated or appended,
 * and entries with a blank serial are purged. Each change to the file reads the whole document,
 * edits it in memory and writes it back only at the end, so a malformed register found on the way
 * leaves the file untouched. The purge rule lives in `without_blanks`, shared by the in-memory and
 * the on-file variant, which differ in how they treat a register that cannot be purged.
 */
#include "settings/fiscals.h"

#include <source_location>

#include "base/program.h"
#include "logging/logger.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::settings {
using logging::logger_service;

// Failures while reading, editing or writing are logged and not passed on, so the caller cannot
// tell from the call whether the entry was saved.
void update_correlation_fiscals(const std::string& serialNumber, const std::string& fn_serial,
                                const std::optional<std::string>& validated_at) {
  const std::string message = "Не удалось обновить '" + program_folder() + "'";
  // A register that cannot be updated: one line with the reason.
  auto cannot = [&](std::string text, std::source_location loc = std::source_location::current()) {
    logger_service().error(message, logging::failure(logging::FailureKind::runtime_error, std::move(text), loc));
  };
  try {
    auto doc = read_config_file(program_folder(), config_name, Document());
    if (!doc) return cannot("service.json is missing or malformed");
    if (!doc->is_object()) return cannot("service.json does not hold an object");
    if (!doc->contains("fiscals")) (*doc)["fiscals"] = Document::array();
    Document& fiscals = (*doc)["fiscals"];
    if (!fiscals.is_array()) return cannot("'fiscals' is not an array");

    // Without a validation time the entry gets an explicit null, which also overwrites a time
    // stored earlier.
    Document time = validated_at ? Document(*validated_at) : Document(nullptr);
    Document* found = nullptr;
    for (auto& entry : fiscals) {
      if (!entry.is_object()) return cannot("a fiscals entry is not an object");
      auto it = entry.find(fiscals_key::serial_number);
      if (it == entry.end()) {
        // RuntimeError, as every other reason this register cannot be updated.
        const auto missing = logging::missing_member("a fiscals entry", fiscals_key::serial_number, {},
                                                     logging::FailureKind::runtime_error);
        logger_service().error(message, logging::failure_of(missing));
        return;
      }
      // Only a text can match: for "123" an entry holding the number 123 is passed over, and a new
      // entry is appended.
      if (it->is_string() && it->get_ref<const std::string&>() == serialNumber) {
        found = &entry;
        // The first match wins: a later duplicate keeps its old values, and malformed entries
        // after the match are not looked at.
        break;
      }
    }
    if (found) {
      (*found)[fiscals_key::fn_serial] = fn_serial;
      (*found)[fiscals_key::v_time] = time;
    } else {
      Document entry = Document::object();
      entry[fiscals_key::serial_number] = serialNumber;
      entry[fiscals_key::fn_serial] = fn_serial;
      entry[fiscals_key::v_time] = time;
      fiscals.push_back(std::move(entry));
    }
    // Reached only once the entry is in place; every refusal above returns before the write.
    write_json_file(*doc, config_name);
  } catch (...) {  // the store's failures
    logger_service().error(message, logging::current_failure());
  }
}

namespace {
// Absent, null, false, 0, empty text/array/object.
bool is_empty_serial(const Document& entry) {
  auto it = entry.find(fiscals_key::serial_number);
  if (it == entry.end() || it->is_null()) return true;
  if (it->is_boolean()) return !it->get<bool>();
  if (it->is_number()) return it->get<double>() == 0.0;
  // The library's `empty()` is false for any text, even "", so texts need their own test. The
  // number 0 is blank, but the texts "0" and " " are not.
  return it->empty() || (it->is_string() && it->get_ref<const std::string&>().empty());
}
}  // namespace

namespace {
// The register without its blank entries; nullopt when there are none, and `why`
// set when it cannot be purged.
std::optional<Document> without_blanks(const Document& fiscals, std::string& why) {
  if (!fiscals.is_array()) {
    why = "'fiscals' is not an array";
    return std::nullopt;
  }
  Document kept = Document::array();
  bool blank_found = false;
  for (const auto& entry : fiscals) {
    if (!entry.is_object()) {
      // One malformed entry cancels the whole purge, even if blanks were already found, so no
      // entry is dropped from a register that is only partly understood.
      why = "a fiscals entry is not an object";
      return std::nullopt;
    }
    if (is_empty_serial(entry))
      blank_found = true;
    else
      kept.push_back(entry);
  }
  // Nullopt with `why` still empty means there is nothing to remove; callers need `why` to tell
  // this from a refusal.
  if (!blank_found) return std::nullopt;
  return kept;
}
}  // namespace

void remove_empty_serials(Document& config) {
  if (!config.is_object()) return;
  auto it = config.find("fiscals");
  if (it == config.end()) return;
  std::string why;
  // The reason is dropped here: a register that cannot be purged stays as it is, without a log
  // line.
  if (auto kept = without_blanks(*it, why)) *it = std::move(*kept);
}

void remove_empty_serials_from_file() {
  // A read failure other than a missing or malformed file goes to the caller.
  std::optional<Document> doc = read_service_json();
  // A register that cannot be cleaned: one line with the reason, and the file as it was.
  auto cannot = [](std::string text, std::source_location loc = std::source_location::current()) {
    logger_service().error("Не удалось очистить конфиг от неактуальных ФР",
                           logging::failure(logging::FailureKind::runtime_error, std::move(text), loc));
  };
  if (!doc->is_object()) return cannot("service.json does not hold an object");
  auto it = doc->find("fiscals");
  if (it == doc->end()) return;
  std::string why;
  auto kept = without_blanks(*it, why);
  // Must come before the test of `kept`, which is nullopt for a refusal too and would end the call
  // silently.
  if (!why.empty()) return cannot(why);
  if (!kept) return;
  *it = std::move(*kept);
  // Runs only when a blank entry was removed, so a register without blanks causes no rewrite. A
  // failed write goes to the caller, unlike in `update_correlation_fiscals`.
  write_json_file(*doc, config_name);
}

}  // namespace zerlin::settings
