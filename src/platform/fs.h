#pragma once
// UTF-8 <-> filesystem path conversion and path joining. Inside the program every
// path is UTF-8 text; std::filesystem::path is made only at the boundary.
#include <filesystem>
#include <string>
#include <string_view>

namespace zerlin::platform {

// The separator the system's paths use: '\\' on Windows, '/' elsewhere.
char path_separator();

std::filesystem::path to_path(std::string_view utf8);
std::string from_path(const std::filesystem::path& p);

// `a` and `b` joined with one separator; an empty `b` adds only the separator;
// an absolute `b` replaces `a`.
std::string join_path(std::string_view a, std::string_view b);

bool is_absolute_path(std::string_view p);

// Replaces `target` with `bytes` in one step: a temporary file in the same folder,
// flushed to disk, renamed over the target. On failure the target is unchanged.
// Returns an empty string on success, else the reason.
std::string replace_file_atomically(const std::string& target, std::string_view bytes);

// Deletes `path` and everything below it, trying each entry once: a file that
// cannot be deleted (held open by another program) ends the deletion with its
// reason instead of being retried. Returns an empty string on success (also when
// `path` does not exist).
std::string remove_tree(const std::string& path);

}  // namespace zerlin::platform
