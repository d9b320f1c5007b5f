#include "settings/record_files.h"

#include "base/program.h"
#include "platform/path.h"

namespace zerlin::settings {

std::string record_folder() { return platform::join_path(program_folder(), record_folder_name); }

std::string record_name_fault(std::string_view stem) {
  if (stem == "." || stem == "..") return "it names a folder";
  for (unsigned char c : stem) {
    if (c == '/' || c == '\\') return "it holds a path separator";
    if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return "it holds a character that file names cannot hold";
  }
  return {};
}

std::optional<std::string> record_file_name(const std::string& serial) {
  if (!record_name_fault(serial).empty()) return std::nullopt;
  return serial + ".json";
}

}  // namespace zerlin::settings
