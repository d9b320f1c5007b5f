#pragma once
// The one way the JSON files of the program folder are read, created and written.
#include <optional>
#include <string>

#include "logging/failure.h"
#include "settings/document.h"

namespace zerlin::settings {

// A read failure other than a missing or malformed file (no access, a folder,
// bytes that are not UTF-8): passed to the caller. An OSError in the log.
class StoreError : public logging::KindedError {
 public:
  // What kept the file from being read; the service tells the service manager apart.
  enum class Cause { unreadable, not_utf8 };
  explicit StoreError(const std::string& what, Cause cause = Cause::unreadable)
      : KindedError(logging::FailureKind::os_error, what), cause_(cause) {}
  [[nodiscard]] Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

// The document in `folder_name`/`file_name` (an absolute `file_name` stands alone).
// Missing or malformed: a copy of `config_data` when `create` (the file is then
// written with it), else nullopt. Throws StoreError for other failures.
std::optional<Document> read_config_file(const std::string& folder_name, const std::string& file_name,
                                         const Document& config_data, bool create = false);

// The warnings read_config_file gives for a missing and for a malformed file, for
// readers of their own that report the same.
void warn_file_missing(const std::string& json_file);
void warn_file_malformed(const std::string& json_file);

// For a file of the folder that is malformed or of the wrong shape, read by its own
// reader: the same warning as read_config_file gives, and the file's bytes kept in a
// ".corrupt-" copy beside it before the caller starts it again.
void keep_malformed_copy(const std::string& folder_name, const std::string& file_name);

// Writes `config` to `file_name` (relative to the program folder, or absolute),
// replacing the file in one step: a failed write leaves the file as it was. A
// failure is logged, with the system's reason and `on_failure` (what became of the
// file, told by the caller) on the same line; true when the file was written.
bool write_json_file(const Document& config, const std::string& file_name, const std::string& on_failure = {});

// Creates `folder_name` (with its parents) when missing and writes the file in it.
bool create_json_file(const std::string& folder_name, const std::string& file_name, const Document& data,
                      const std::string& on_failure = {});

}  // namespace zerlin::settings
