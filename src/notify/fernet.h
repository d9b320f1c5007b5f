#pragma once
// Fernet tokens: URL-safe Base64 of 0x80, a 64-bit time stamp, a 128-bit IV, the
// AES-128-CBC ciphertext (PKCS#7) and an HMAC-SHA256 over all of these. The key is
// 32 bytes (signing key, then encryption key) written as 44 characters of URL-safe
// Base64. Tokens never expire here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zerlin::notify::fernet {

std::string base64url_encode(std::string_view bytes);
// Strict: the URL-safe alphabet with its '=' padding, nothing else.
std::optional<std::string> base64url_decode(std::string_view text);

// A new random key (44 characters); empty, with `error` set when given, when the
// system gives no random bytes.
std::string generate_key(std::string* error = nullptr);

// The token's plain bytes; nullopt with `error` set (a reason, never a value) when
// the key or the token is unusable or the token was not made with this key.
std::optional<std::string> decrypt(std::string_view key, std::string_view token, std::string* error);

// A token of `plain` made at `timestamp` (seconds since 1970) with a random IV;
// nullopt with `error` set when the key is unusable.
std::optional<std::string> encrypt(std::string_view key, std::string_view plain, std::uint64_t timestamp,
                                   std::string* error);

}  // namespace zerlin::notify::fernet
