#pragma once
// The record folder `date` of the program folder and the names of its files: the
// collector writes them, the validation, the FN watch, the metrics and diagnose read
// them.
#include <optional>
#include <string>
#include <string_view>

namespace zerlin::settings {

// The record folder's name, and its path in the program folder.
inline constexpr const char* record_folder_name = "date";
std::string record_folder();

// Why `stem` cannot name a file of its own in the record folder (a path separator,
// a character that Windows file names cannot hold, a control character, "." or
// ".."), or empty when it can.
std::string record_name_fault(std::string_view stem);

// The name of the device record of the register `serial` ("{serial}.json"), or
// nullopt when the serial number cannot name one: no record of it is ever written.
std::optional<std::string> record_file_name(const std::string& serial);

}  // namespace zerlin::settings
