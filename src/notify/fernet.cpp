/*
 * Makes and opens signed, encrypted tokens, and carries the strict Base64 coding that both the
 * keys and the tokens use. encrypt() lays out version, time stamp, IV and ciphertext, signs those
 * bytes, appends the signature and encodes the whole. decrypt() goes the other way and checks the
 * signature before it touches the ciphertext. Both split the key text with parse_key(). Failures
 * come back as nullopt with a reason, and the only shared state is the IV that a test may fix.
 */
#include "notify/fernet.h"

#include <algorithm>

#include "notify/testing.h"
#include "platform/crypto.h"

namespace zerlin::notify::fernet {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char kVersion = 0x80;
constexpr size_t kIvSize = 16;
constexpr size_t kMacSize = 32;
// Version byte, time stamp and IV: 1 + 8 + 16 = 25 bytes before the ciphertext.
constexpr size_t kHeaderSize = 1 + 8 + kIvSize;

int digit_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

namespace crypto = platform::crypto;

// The two halves of a decoded key, wiped on destruction so that every return path of encrypt() and
// decrypt() clears them.
struct Key {
  crypto::Block signing;
  crypto::Block encryption;
  ~Key() {
    crypto::cleanse(signing.data(), signing.size());
    crypto::cleanse(encryption.data(), encryption.size());
  }
};

// Writes through `error` without a null check, so callers must pass a real string; encrypt() and
// decrypt() substitute a local one.
std::optional<Key> parse_key(std::string_view text, std::string* error) {
  auto raw = base64url_decode(text);
  if (!raw || raw->size() != 32) {
    *error = "the credentials key is not 32 bytes of URL-safe Base64";
    return std::nullopt;
  }
  std::optional<Key> k(std::in_place);
  std::copy(raw->begin(), raw->begin() + 16, k->signing.begin());
  std::copy(raw->begin() + 16, raw->end(), k->encryption.begin());
  // The decoded text is a second copy of the key, which Key's destructor does not reach.
  crypto::cleanse(raw->data(), raw->size());
  return k;
}

// Empty in normal use. A ScopedFernetIvForTesting fills it, and encrypt() then takes this IV
// instead of random bytes.
std::optional<crypto::Block>& fixed_iv() {
  static std::optional<crypto::Block> iv;
  return iv;
}

}  // namespace

ScopedFernetIvForTesting::ScopedFernetIvForTesting(const std::array<unsigned char, 16>& iv)
    : ScopedOverride(fixed_iv(), iv) {}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four: 32 bytes give 34 / 3 * 4 = 44 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest) {
    // One or two bytes are left, placed at the top of the 24 bits as in a full group. The single
    // byte 0x4D gives v = 0x4D0000, digits 19 and 16, and so "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int d[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding may stand only in the last two places of the last group; anywhere else '=' is no
      // digit and fails below.
      if (c == '=' && last && j >= 2) {
        d[j] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      d[j] = digit_of(c);
      if (d[j] < 0) return std::nullopt;
    }
    // "TQ==" gives 0x4D0000 and passes the next test; "TR==" gives 0x4D1000, whose low 16 bits are
    // not zero, and is refused.
    unsigned v = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
    // Bits below the last whole byte must be zero, so that every text has one meaning.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string generate_key(std::string* error) {
  unsigned char raw[32];
  if (platform::Status random = crypto::random_bytes(raw, sizeof raw); !random.ok()) {
    if (error) *error = random.message();
    return {};
  }
  std::string key = base64url_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  // Only the text form is left, and it belongs to the caller.
  crypto::cleanse(raw, sizeof raw);
  return key;
}

std::optional<std::string> decrypt(std::string_view key_text, std::string_view token, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  auto key = parse_key(key_text, error);
  if (!key) return std::nullopt;
  auto data = base64url_decode(token);
  if (!data) {
    *error = "the token is not URL-safe Base64";
    return std::nullopt;
  }
  // At least 25 + 32 = 57 bytes, which keeps the substr, signature and IV offsets below within the
  // data.
  if (data->size() < kHeaderSize + kMacSize || static_cast<unsigned char>((*data)[0]) != kVersion) {
    *error = "the token has no valid version byte and header";
    return std::nullopt;
  }
  const std::string_view signed_part = std::string_view(*data).substr(0, data->size() - kMacSize);
  // The signature covers everything before it and is checked ahead of decryption, so the padding
  // error further down can arise only for a token signed with this key.
  auto mac = crypto::hmac_sha256(key->signing, signed_part);
  if (!mac.ok()) {
    *error = "the token's signature cannot be checked: " + mac.message();
    return std::nullopt;
  }
  if (!crypto::equal_in_constant_time(mac->data(),
                                      reinterpret_cast<const unsigned char*>(data->data()) + signed_part.size(),
                                      kMacSize)) {
    *error = "the token's signature does not verify with this key";
    return std::nullopt;
  }
  crypto::Block iv;
  // Skips the version byte and the 8-byte time stamp, which is signed but not otherwise looked at.
  std::copy_n(data->begin() + 9, iv.size(), iv.begin());
  const std::string_view cipher = signed_part.substr(kHeaderSize);
  // PKCS#7 adds at least one byte, so even an empty text encrypts to a full block and an empty
  // ciphertext is never valid.
  if (cipher.empty() || cipher.size() % 16 != 0) {
    *error = "the token's ciphertext is not a whole number of blocks";
    return std::nullopt;
  }
  auto plain = crypto::aes128_cbc_decrypt(key->encryption, iv, cipher);
  if (!plain.ok()) {
    *error = plain.code() == platform::Errc::invalid_argument ? "the token's padding is not valid"
                                                              : "the token cannot be decrypted: " + plain.message();
    return std::nullopt;
  }
  return std::move(*plain);
}

std::optional<std::string> encrypt(std::string_view key_text, std::string_view plain, std::uint64_t timestamp,
                                   std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  auto key = parse_key(key_text, error);
  if (!key) return std::nullopt;
  crypto::Block iv{};
  // CBC needs a fresh, unpredictable IV for each token; with a repeated one, equal texts under one
  // key give equal ciphertexts.
  if (fixed_iv()) {
    iv = *fixed_iv();
  } else if (platform::Status random = crypto::random_bytes(iv.data(), iv.size()); !random.ok()) {
    *error = "no random bytes for the IV: " + random.message();
    return std::nullopt;
  }
  std::string data(1, static_cast<char>(kVersion));
  // Most significant byte first: a time stamp of 258 ends in the bytes 1 and 2 after six zeros.
  for (int s = 56; s >= 0; s -= 8) data += static_cast<char>((timestamp >> s) & 0xFF);
  data.append(reinterpret_cast<const char*>(iv.data()), iv.size());

  auto cipher = crypto::aes128_cbc_encrypt(key->encryption, iv, plain);
  if (!cipher.ok()) {
    *error = "encryption failed: " + cipher.message();
    return std::nullopt;
  }
  data += *cipher;
  // `data` must already hold header and ciphertext here, and the signature is appended only
  // afterwards, because decrypt() recomputes it over exactly these bytes.
  auto mac = crypto::hmac_sha256(key->signing, data);
  if (!mac.ok()) {
    *error = "the token cannot be signed: " + mac.message();
    return std::nullopt;
  }
  data.append(reinterpret_cast<const char*>(mac->data()), mac->size());
  return base64url_encode(data);
}

}  // namespace zerlin::notify::fernet
