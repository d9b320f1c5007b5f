#pragma once
// The credentials key that decodes bot_token and chat_id, and the two command-line
// verbs that help deployers prepare them.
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
// `encrypt TEXT`: prints the Fernet token of `text` under the credentials key.
int encrypt_command(const std::string& text);

}  // namespace zerlin::notify
