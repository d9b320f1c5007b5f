/*
 * Maps serial numbers to file names in the record folder and back, and reads one record into a
 * result that holds either the object or the fault. Both name functions rest on the same name
 * check, so a name accepted in one direction is accepted in the other. The reader goes from the
 * cheapest test to the dearest: kind of entry, bytes, encoding, JSON, shape. It stops at the first
 * that fails, and callers look at the fault before they use the record.
 */
#include "settings/record_files.h"

#include <filesystem>
#include <system_error>

#include "base/program.h"
#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/store.h"

namespace zerlin::settings {
namespace fs = std::filesystem;

std::string record_folder() { return platform::join_path(program_folder(), record_folder_name); }

// The texts returned are reasons for a message; callers here only test whether the result is
// empty.
std::string record_name_fault(std::string_view stem) {
  if (stem == "." || stem == "..") return "it names a folder";
  for (unsigned char c : stem) {
    if (c == '/' || c == '\\') return "it holds a path separator";
    // The string_view excludes the literal's terminator, and control characters are caught by the
    // comparison before it.
    if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return "it holds a character that file names cannot hold";
  }
  return {};
}

std::optional<std::string> record_file_name(const std::string& serial) {
  if (!record_name_fault(serial).empty()) return std::nullopt;
  return serial + std::string(record_file_suffix);
}

std::optional<std::string> serial_of_record_file(std::string_view file_name) {
  // The comparison is case-sensitive: "123.json" gives "123", while "123.JSON" gives nullopt.
  if (!file_name.ends_with(record_file_suffix)) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - record_file_suffix.size());
  if (!record_name_fault(stem).empty()) return std::nullopt;
  return std::string(stem);
}

std::optional<std::string> record_text(const Document& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The remaining faults, missing, malformed and not_object, carry no reason text, so there is
// nothing to build a StoreError from.
bool DeviceRecordRead::store_fault() const {
  return fault == Fault::not_a_file || fault == Fault::unreadable || fault == Fault::not_utf8;
}

// Call it only when store_fault() is true: any fault but not_utf8 is thrown as unreadable, with
// whatever `reason` holds.
void DeviceRecordRead::throw_store_error() const {
  throw StoreError(reason, fault == Fault::not_utf8 ? StoreError::Cause::not_utf8 : StoreError::Cause::unreadable);
}

DeviceRecordRead read_device_record(const std::string& path) {
  using Fault = DeviceRecordRead::Fault;
  DeviceRecordRead out;
  out.path = path;
  // Moves `out` away, so each use must return at once. The path is set beforehand and therefore
  // travels with every fault.
  auto fail = [&](Fault fault, std::string reason = {}) {
    out.fault = fault;
    out.reason = std::move(reason);
    return std::move(out);
  };
  std::error_code ec;
  const fs::file_status status = fs::status(platform::to_path(path), ec);
  // Tested before `ec`, because the library may set an error code for a missing file too; in the
  // other order a missing record would be told as unreadable.
  if (status.type() == fs::file_type::not_found) return fail(Fault::missing);
  if (ec) return fail(Fault::unreadable, platform::status_from_error_code(ec, "cannot open '" + path + "'").message());
  if (status.type() == fs::file_type::directory) return fail(Fault::not_a_file, "'" + path + "' is a folder");
  // A pipe or a device would hold the reader up, and is no record.
  if (status.type() != fs::file_type::regular) return fail(Fault::not_a_file, "'" + path + "' is not a file");

  platform::Result<std::string> bytes = platform::read_file(path);
  if (!bytes.ok()) {
    // Gone between the look and the read: as if it had never been there.
    if (bytes.code() == platform::Errc::not_found) return fail(Fault::missing);
    return fail(Fault::unreadable, bytes.message());
  }
  const std::string& text = *bytes;
  // A byte-order mark is malformed here, as in every file of the store, although
  // the parser would skip it.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) return fail(Fault::malformed);
  // Checked before parsing, so that bad bytes get their own fault; the parser would report them as
  // malformed.
  if (!is_valid_utf8(text)) return fail(Fault::not_utf8, "'" + path + "' is not valid UTF-8 text");
  // With exceptions off, a syntax error comes back as a discarded value.
  Document doc = Document::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail(Fault::malformed);
  if (!doc.is_object()) return fail(Fault::not_object);
  // Reached only when every test has passed, so `fault` still has its initial value, none.
  out.record = std::move(doc);
  return out;
}

}  // namespace zerlin::settings
