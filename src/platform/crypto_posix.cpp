#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/crypto.h"

namespace zerlin::platform::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Result<std::string> run_cipher(bool encrypt, const Block& key, const Block& iv, std::string_view in) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return Status(Errc::other, "no memory for a cipher");
  std::string out(in.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* i = reinterpret_cast<const unsigned char*>(in.data());
  int n1 = 0, n2 = 0;
  // A decryption keeps its padding: strip_pkcs7_padding checks it, the same rule as
  // on every system.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      (!encrypt && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) ||
      EVP_CipherUpdate(ctx.get(), o, &n1, i, static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    cleanse(out.data(), out.size());
    return Status(Errc::other, encrypt ? "AES-128-CBC encryption failed" : "AES-128-CBC decryption failed");
  }
  out.resize(static_cast<std::size_t>(n1 + n2));
  if (!encrypt) {
    if (Status unpadded = strip_pkcs7_padding(out); !unpadded.ok()) {
      cleanse(out.data(), out.size());
      return unpadded;
    }
  }
  return out;
}

}  // namespace

Status random_bytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) return Status(Errc::other, "no random bytes from OpenSSL");
  return {};
}

Result<Mac> hmac_sha256(const Block& key, std::string_view data) {
  Mac mac{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), mac.data(), &len) ||
      len != mac.size())
    return Status(Errc::other, "HMAC-SHA256 failed");
  return mac;
}

Result<std::string> aes128_cbc_encrypt(const Block& key, const Block& iv, std::string_view plain) {
  return run_cipher(true, key, iv, plain);
}

Result<std::string> aes128_cbc_decrypt(const Block& key, const Block& iv, std::string_view cipher) {
  if (cipher.empty() || cipher.size() % 16 != 0)
    return Status(Errc::invalid_argument, "the ciphertext is not a whole number of blocks");
  return run_cipher(false, key, iv, cipher);
}

}  // namespace zerlin::platform::crypto
