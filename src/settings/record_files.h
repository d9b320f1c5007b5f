#pragma once
// The record folder `date` of the program folder, the names of its files and the
// device record's face: the collector writes the records, the validation, the FN
// watch, the metrics and diagnose read them, all through read_device_record.
#include <optional>
#include <string>
#include <string_view>

#include "settings/json_text.h"

namespace zerlin::settings {

// The record folder's name, and its path in the program folder.
inline constexpr const char* record_folder_name = "date";
std::string record_folder();

// What follows the serial number in a device record's file name.
inline constexpr std::string_view record_file_suffix = ".json";

// Why `stem` cannot name a file of its own in the record folder (a path separator,
// a character that Windows file names cannot hold, a control character, "." or
// ".."), or empty when it can.
std::string record_name_fault(std::string_view stem);

// The name of the device record of the register `serial` ("{serial}.json"), or
// nullopt when the serial number cannot name one: no record of it is ever written.
std::optional<std::string> record_file_name(const std::string& serial);

// The serial number whose device record `file_name` is: the inverse of
// record_file_name, nullopt for a name that record_file_name never gives.
std::optional<std::string> serial_of_record_file(std::string_view file_name);

// The device record's keys, in the order the collector writes them; a host record
// has the host's six of them and `vc`.
namespace record_key {
inline constexpr const char* model_name = "modelName";
inline constexpr const char* serial_number = "serialNumber";
inline constexpr const char* rnm = "RNM";
inline constexpr const char* organization_name = "organizationName";
inline constexpr const char* fn_serial = "fn_serial";
inline constexpr const char* datetime_reg = "datetime_reg";
inline constexpr const char* date_time_end = "dateTime_end";
inline constexpr const char* ofd_name = "ofdName";
inline constexpr const char* boot_version = "bootVersion";
inline constexpr const char* ffd_version = "ffdVersion";
inline constexpr const char* inn = "INN";
inline constexpr const char* attribute_excise = "attribute_excise";
inline constexpr const char* attribute_marked = "attribute_marked";
inline constexpr const char* fn_execution = "fnExecution";
inline constexpr const char* installed_driver = "installed_driver";
inline constexpr const char* licenses = "licenses";
inline constexpr const char* hostname = "hostname";
inline constexpr const char* url_rms = "url_rms";
inline constexpr const char* teamviewer_id = "teamviewer_id";
inline constexpr const char* anydesk_id = "anydesk_id";
inline constexpr const char* litemanager_id = "litemanager_id";
inline constexpr const char* current_time = "current_time";
inline constexpr const char* v_time = "v_time";
inline constexpr const char* vc = "vc";
// The FN watch's values, when it is on (settings/fn_watch.h names their members).
inline constexpr const char* fn_health = "fn_health";
}  // namespace record_key

// The text at `key` of a record (or of a fiscals entry): nullopt when the key is
// missing or holds no text.
std::optional<std::string> record_text(const Document& record, const char* key);

// What reading one device record found. Nothing is logged and nothing thrown: each
// reader tells its own lines, and the store's faults are the caller's to pass on.
struct DeviceRecordRead {
  enum class Fault {
    none,
    missing,     // no such file
    malformed,   // not JSON, or led by a byte-order mark
    not_object,  // JSON of another shape
    not_a_file,  // a folder or another kind of entry
    unreadable,  // there, and not read
    not_utf8,    // bytes that are not UTF-8
  };
  std::string path;
  Fault fault = Fault::none;
  // With not_a_file, unreadable and not_utf8: the reason, in the store's words.
  std::string reason;
  // With Fault::none: the record, an object.
  Document record;

  [[nodiscard]] bool ok() const { return fault == Fault::none; }
  // A fault that the store passes to its caller: not_a_file, unreadable, not_utf8.
  [[nodiscard]] bool store_fault() const;
  // Throws the StoreError the store gives for a store_fault().
  [[noreturn]] void throw_store_error() const;
};

// Reads the device record at `path` by the store's rules (UTF-8 JSON without a
// byte-order mark), opening it once.
DeviceRecordRead read_device_record(const std::string& path);

}  // namespace zerlin::settings
