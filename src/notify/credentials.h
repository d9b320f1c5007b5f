#pragma once
// The credentials key that decodes bot_token and chat_id, and the two command-line
// verbs that help deployers prepare them.
#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace zerlin::notify {

inline constexpr const char* kKeyEnvironment = "ZERLIN_FERNET_KEY";
inline constexpr const char* kKeyFile = "fernet.key";

// ZERLIN_FERNET_KEY when set, else the first line of fernet.key in the program
// folder; nullopt with `error` set (never the key) when neither gives one.
std::optional<std::string> credentials_key(std::string* error);

// `keygen`: writes a new random key to fernet.key, refusing to overwrite one.
int keygen_command();
// `encrypt [TEXT]`: prints the Fernet token of `argument` under the credentials key;
// "-" (no TEXT) reads the text from standard input (read_secret_line), so that it
// shows in no shell history or process list. An empty text is refused.
int encrypt_command(const std::string& argument);

// The first line of `in` without its line end (LF or CR LF) and without a leading
// UTF-8 byte-order mark; nullopt with `error` set when it is empty, longer than
// kMaxSecretLine bytes or not UTF-8 text (a console's code page, for instance).
inline constexpr std::size_t kMaxSecretLine = 64 * 1024;
std::optional<std::string> read_secret_line(std::istream& in, std::string* error);

}  // namespace zerlin::notify
