#pragma once
// The file operations that must not leave a half-done state, the deletions that
// clean up after them, and the reads of the service's own files. Paths are UTF-8
// text (platform/path.h).
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zerlin::platform {

// The temporary file that replace_file_atomically writes beside `file_name` before
// renaming it: "<file_name>.tmp-<random>", the random part in decimal digits.
std::string temporary_name(std::string_view file_name, unsigned random);
// Whether the file name `name` (without its folder) has that form. The one test
// of what the start-up sweep may delete.
bool is_temporary_name(std::string_view name);

struct ReplaceOptions {
  // A secret (a key): the new file may be read and written by its owner only
  // (POSIX 0600; Windows a protected DACL of SYSTEM and Administrators), whatever
  // the old file allowed.
  bool secret = false;
  // A link at the target is replaced by the new file, not followed: for a file in
  // a folder that other accounts may write, where a planted link would otherwise
  // make this process overwrite whatever it leads to.
  bool replace_links = false;
};

// Replaces `target` with `bytes` in one step: a temporary file in the same folder,
// flushed to disk, renamed over the target. An interrupted replace leaves the old
// or the new file, never a mix; it may leave its temporary (see is_temporary_name).
//
// - Rights: the new file keeps the old file's rights (POSIX: mode, and owner and
//   group where this process may set them; Windows: DACL and its protection, and
//   the owner where this process may set it), unless `options.secret`. A new file
//   gets the folder's defaults (POSIX: 0644 less the umask).
// - Links: a target that is a symbolic link (Windows: any link or junction) is
//   updated through it: the file it leads to is replaced, in that file's folder;
//   with `options.replace_links` the link itself is replaced.
// - Another program holding a file (Windows: an antivirus scanner; a sharing
//   violation or access denied) is waited for briefly: a few tries over about a
//   second, paused through platform::clock(); so is deleting the temporary after a
//   failure.
// On failure the target is unchanged and the temporary gone; the message names
// the step that failed (create, keep the rights, write, flush, rename) and its path.
Status replace_file_atomically(const std::string& target, std::string_view bytes, const ReplaceOptions& options = {});

// Deletes `path` and everything below it, trying each entry once: an entry that
// cannot be deleted (held open by another program) ends the deletion with its
// reason instead of being retried. Success also when `path` does not exist.
// A link or other reparse point (`path` itself or any entry below) is deleted as
// the link: what it leads to is never entered nor deleted. Where the system cannot
// open a link as itself (Wine shows a Unix link as the file it leads to), that
// entry is left in place and ends the deletion with Errc::unsupported.
Status remove_tree(const std::string& path);

// Deletes from `folder` (not below it) the files whose names is_temporary_name
// accepts: what an interrupted replace_file_atomically left there. Folders with
// such names are not ours and are kept; a link is at most deleted itself (see
// remove_tree), never what it leads to, and a `folder` that is itself a link is
// not swept. `removed` (when given)
// receives the full path of each file deleted. Every file is tried; the first
// failure is returned. A missing folder holds none.
Status remove_temporaries(const std::string& folder, std::vector<std::string>* removed = nullptr);

// Whether `path` itself is a symbolic link (Windows: any link or junction).
bool is_link(const std::string& path);

// The whole content of the file `path`. A missing file fails with Errc::not_found,
// a folder with Errc::is_a_directory (Windows: Errc::access_denied); every failure
// names the path and gives the system's reason with its number.
Result<std::string> read_file(const std::string& path);

// Opens `in` on `path` for reading, binary, for a reader that parses as it reads.
// Fails as read_file does when the file cannot be opened; a read that fails later
// is told by read_failure.
Status open_for_reading(std::ifstream& in, const std::string& path);
// The failure of a read from a stream that open_for_reading opened on `path`, taken
// right after the read: the system's reason where the run-time library kept one.
Status read_failure(const std::string& path);

}  // namespace zerlin::platform
