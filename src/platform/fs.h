#pragma once
// UTF-8 <-> filesystem path conversion, path rules, and the two file operations
// that must not leave a half-done state. Inside the program every path is UTF-8
// text; std::filesystem::path is made only at the boundary.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zerlin::platform {

// Whose rules a path follows. The rules are plain logic, so that a test on any
// system can check the Windows ones (as LLVM's Path.cpp takes a Style).
enum class PathStyle { windows, posix };

// The style of this system's paths.
PathStyle native_path_style();

// The separator of `style`: '\\' for Windows, '/' for POSIX.
char path_separator(PathStyle style = native_path_style());

std::filesystem::path to_path(std::string_view utf8);
std::string from_path(const std::filesystem::path& p);

// `a` and `b` joined with one separator; an empty `b` adds only the separator;
// an absolute `b` replaces `a`.
std::string join_path(std::string_view a, std::string_view b, PathStyle style = native_path_style());

// Windows: a drive with a root ("C:\", "C:/") or a UNC path ("\\server", "//server");
// a drive without a root ("C:x") and a rooted path without a drive ("\x") are
// relative. POSIX: a path that begins with '/'.
bool is_absolute_path(std::string_view p, PathStyle style = native_path_style());

// Replaces `target` with `bytes` in one step: a temporary file in the same folder,
// flushed to disk, renamed over the target. On failure the target is unchanged and
// the temporary is gone; the status says why.
Status replace_file_atomically(const std::string& target, std::string_view bytes);

// Deletes `path` and everything below it, trying each entry once: a file that
// cannot be deleted (held open by another program) ends the deletion with its
// reason instead of being retried. Success also when `path` does not exist.
Status remove_tree(const std::string& path);

}  // namespace zerlin::platform
