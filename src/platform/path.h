#pragma once
// The path rules: UTF-8 <-> filesystem path conversion, separators, joining and
// absolute paths. Inside the program every path is UTF-8 text;
// std::filesystem::path is made only at the boundary.
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace zerlin::platform
