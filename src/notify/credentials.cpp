/*
 * Finds the credentials key and carries out two console commands, one that creates the key file
 * and one that encrypts a text under the key found. Both commands return 0 on success and 1 on
 * failure, with failures told on standard error, so standard output carries only the result.
 */
#include "notify/credentials.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/program.h"
#include "notify/fernet.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "base/utf8.h"
#include "platform/path.h"

namespace zerlin::notify {
namespace {

std::string trimmed(std::string s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string key_file_path() { return platform::join_path(program_folder(), kKeyFile); }

}  // namespace

std::optional<std::string> credentials_key(std::string* error) {
  // A variable that is set but empty counts as not set, and the file is tried.
  if (const char* env = std::getenv(kKeyEnvironment); env && *env) return trimmed(env);
  std::ifstream in(platform::to_path(key_file_path()), std::ios::binary);
  std::string line;
  if (in && std::getline(in, line)) {
    // Notepad saves "UTF-8" with a byte-order mark: it is no part of the key.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    // Only the first line counts, so a key further down is not found. Trimming also drops the CR
    // that a Windows line end leaves in binary mode.
    if (!trimmed(line).empty()) return trimmed(line);
  }
  if (error)
    *error = std::string("no credentials key: ") + kKeyEnvironment + " is not set and '" + key_file_path() +
             "' holds no key";
  return std::nullopt;
}

int keygen_command() {
  const std::string file = key_file_path();
  std::error_code ec;
  // A new key in place of the old one would leave tokens made under the old one undecodable.
  if (std::filesystem::exists(platform::to_path(file), ec)) {
    std::cerr << "keygen: '" << file << "' already exists; it is left unchanged" << std::endl;
    return 1;
  }
  std::string why;
  std::string key = fernet::generate_key(&why);
  if (key.empty()) {
    std::cerr << "keygen: no random bytes for a key: " << why << std::endl;
    return 1;
  }
  // Owner-only, as every secret: whoever reads the key reads the bot token.
  if (platform::Status written = platform::replace_file_atomically(file, key + "\n", {.secret = true});
      !written.ok()) {
    std::cerr << "keygen: cannot write '" << file << "': " << written.message() << std::endl;
    return 1;
  }
  std::cout << "keygen: a new key was written to '" << file << "'" << std::endl;
  return 0;
}

// `error` must not be null here, unlike in credentials_key. The length is tested before each read,
// so reading stops at 65537 bytes. The CR and the byte-order mark go before the empty test, so a
// line of nothing else is refused as empty.
std::optional<std::string> read_secret_line(std::istream& in, std::string* error) {
  std::string line;
  // Read by hand, so that an endless input without a line end is not kept whole.
  for (char c; line.size() <= kMaxSecretLine && in.get(c) && c != '\n';) line += c;
  if (line.size() > kMaxSecretLine) {
    *error = "the text is longer than " + std::to_string(kMaxSecretLine) + " bytes";
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  if (line.empty()) {
    *error = "the text is empty";
    return std::nullopt;
  }
  if (!is_valid_utf8(line)) {
    *error = "the text is not UTF-8";
    return std::nullopt;
  }
  return line;
}

int encrypt_command(const std::string& argument) {
  std::string error;
  std::optional<std::string> text = argument;
  if (argument == "-")
    text = read_secret_line(std::cin, &error);
  else if (argument.empty())
    error = "the text is empty";
  // Catches a failed read and an empty argument alike; the branch that found the problem has
  // already filled `error`.
  if (!text || text->empty()) {
    std::cerr << "encrypt: " << error << std::endl;
    return 1;
  }
  auto key = credentials_key(&error);
  if (!key) {
    std::cerr << "encrypt: " << error << std::endl;
    return 1;
  }
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time, so it becomes 0.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(platform::clock().now().time_since_epoch()).count();
  auto token = fernet::encrypt(*key, *text, static_cast<std::uint64_t>(now < 0 ? 0 : now), &error);
  if (!token) {
    std::cerr << "encrypt: " << error << std::endl;
    return 1;
  }
  std::cout << *token << std::endl;
  return 0;
}

}  // namespace zerlin::notify
