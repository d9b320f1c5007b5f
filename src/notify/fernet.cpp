#include "notify/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace zerlin::notify::fernet {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char kVersion = 0x80;
constexpr size_t kIvSize = 16;
constexpr size_t kMacSize = 32;
constexpr size_t kHeaderSize = 1 + 8 + kIvSize;

int digit_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

struct Key {
  unsigned char signing[16];
  unsigned char encryption[16];
};

std::optional<Key> parse_key(std::string_view text, std::string* error) {
  auto raw = base64url_decode(text);
  if (!raw || raw->size() != 32) {
    *error = "the credentials key is not 32 bytes of URL-safe Base64";
    return std::nullopt;
  }
  Key k;
  std::copy(raw->begin(), raw->begin() + 16, k.signing);
  std::copy(raw->begin() + 16, raw->end(), k.encryption);
  return k;
}

std::array<unsigned char, kMacSize> mac_of(const Key& k, const std::string& signed_part) {
  std::array<unsigned char, kMacSize> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), k.signing, sizeof k.signing, reinterpret_cast<const unsigned char*>(signed_part.data()),
       signed_part.size(), mac.data(), &len);
  return mac;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest) {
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
      if (c == '=' && last && j >= 2) {
        d[j] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      d[j] = digit_of(c);
      if (d[j] < 0) return std::nullopt;
    }
    unsigned v = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
    // Bits below the last whole byte must be zero, so that every text has one meaning.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string generate_key() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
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
  if (data->size() < kHeaderSize + kMacSize || static_cast<unsigned char>((*data)[0]) != kVersion) {
    *error = "the token has no valid version byte and header";
    return std::nullopt;
  }
  const std::string signed_part = data->substr(0, data->size() - kMacSize);
  auto mac = mac_of(*key, signed_part);
  if (CRYPTO_memcmp(mac.data(), data->data() + signed_part.size(), kMacSize) != 0) {
    *error = "the token's signature does not verify with this key";
    return std::nullopt;
  }
  const auto* iv = reinterpret_cast<const unsigned char*>(data->data() + 9);
  const auto* ct = reinterpret_cast<const unsigned char*>(data->data() + kHeaderSize);
  const int ct_len = static_cast<int>(signed_part.size() - kHeaderSize);
  if (ct_len == 0 || ct_len % 16 != 0) {
    *error = "the token's ciphertext is not a whole number of blocks";
    return std::nullopt;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string plain(static_cast<size_t>(ct_len) + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key->encryption, iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &n1, ct, ct_len) != 1 || EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1) {
    *error = "the token's padding is not valid";
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(n1 + n2));
  return plain;
}

std::optional<std::string> encrypt(std::string_view key_text, std::string_view plain, std::uint64_t timestamp,
                                   std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  auto key = parse_key(key_text, error);
  if (!key) return std::nullopt;
  unsigned char iv[kIvSize];
  if (RAND_bytes(iv, sizeof iv) != 1) {
    *error = "no random bytes for the IV";
    return std::nullopt;
  }
  std::string data(1, static_cast<char>(kVersion));
  for (int s = 56; s >= 0; s -= 8) data += static_cast<char>((timestamp >> s) & 0xFF);
  data.append(reinterpret_cast<const char*>(iv), sizeof iv);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string ct(plain.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* out = reinterpret_cast<unsigned char*>(ct.data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key->encryption, iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + n1, &n2) != 1) {
    *error = "encryption failed";
    return std::nullopt;
  }
  ct.resize(static_cast<size_t>(n1 + n2));
  data += ct;
  auto mac = mac_of(*key, data);
  data.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return base64url_encode(data);
}

}  // namespace zerlin::notify::fernet
