// libcrypto is loaded the first time a token is made or read, not at the program's
// start: the driver host is this same program, started for every collection, and
// never needs it.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/crypto.h"
#include "platform/dynlib.h"

namespace zerlin::platform::crypto {
namespace {

constexpr const char* kLibraryName = "libcrypto.so.3";

// The types come from OpenSSL's headers through decltype, which makes no call and no link-time
// reference; load() fills in the addresses.
struct Functions {
  decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new;
  decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free;
  decltype(&::EVP_CIPHER_CTX_set_padding) cipher_ctx_set_padding;
  decltype(&::EVP_CipherInit_ex) cipher_init;
  decltype(&::EVP_CipherUpdate) cipher_update;
  decltype(&::EVP_CipherFinal_ex) cipher_final;
  decltype(&::EVP_aes_128_cbc) aes_128_cbc;
  decltype(&::EVP_sha256) sha256;
  decltype(&::HMAC) hmac;
  decltype(&::RAND_bytes) rand_bytes;
};

Result<Functions> load() {
  auto lib = DynamicLibrary::load(kLibraryName);
  if (!lib.ok()) return lib.status().with_context(kLibraryName);
  Functions f{};
  std::string missing;
  const DynamicLibrary& l = **lib;
  // All lookups run before the one check below; a single gap fails the whole load, so users of the
  // table call its members without testing for null. On that early return the unique_ptr closes
  // the library again.
  find_symbol(l, "EVP_CIPHER_CTX_new", f.cipher_ctx_new, missing);
  find_symbol(l, "EVP_CIPHER_CTX_free", f.cipher_ctx_free, missing);
  find_symbol(l, "EVP_CIPHER_CTX_set_padding", f.cipher_ctx_set_padding, missing);
  find_symbol(l, "EVP_CipherInit_ex", f.cipher_init, missing);
  find_symbol(l, "EVP_CipherUpdate", f.cipher_update, missing);
  find_symbol(l, "EVP_CipherFinal_ex", f.cipher_final, missing);
  find_symbol(l, "EVP_aes_128_cbc", f.aes_128_cbc, missing);
  find_symbol(l, "EVP_sha256", f.sha256, missing);
  find_symbol(l, "HMAC", f.hmac, missing);
  find_symbol(l, "RAND_bytes", f.rand_bytes, missing);
  if (!missing.empty()) return Status(Errc::other, std::string(kLibraryName) + " has no " + missing);
  // Kept for the life of the process (held by a static, so that a leak check sees it
  // as kept): its state and its own threads live in it.
  [[maybe_unused]] static DynamicLibrary* const kept = lib.value().release();
  return f;
}

Result<const Functions*> functions() {
  // Initialised once, even when several threads arrive at the same time. A failed load is kept as
  // well: later calls return the same status and do not try again.
  static const Result<Functions> loaded = load();
  if (!loaded.ok()) return loaded.status();
  return &loaded.value();
}

Result<std::string> run_cipher(bool encrypt, const Block& key, const Block& iv, std::string_view in) {
  auto lib = functions();
  if (!lib.ok()) return lib.status();
  const Functions& f = **lib;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(f.cipher_ctx_free)> ctx(f.cipher_ctx_new(), f.cipher_ctx_free);
  if (!ctx) return Status(Errc::other, "no memory for a cipher");
  // Padding adds 1 to 16 bytes, so one spare block is enough: 16 plain bytes become 32.
  std::string out(in.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* i = reinterpret_cast<const unsigned char*>(in.data());
  int n1 = 0, n2 = 0;
  // A decryption keeps its padding: strip_pkcs7_padding checks it, the same rule as
  // on every system.
  if (f.cipher_init(ctx.get(), f.aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      (!encrypt && f.cipher_ctx_set_padding(ctx.get(), 0) != 1) ||
      f.cipher_update(ctx.get(), o, &n1, i, static_cast<int>(in.size())) != 1 ||
      f.cipher_final(ctx.get(), o + n1, &n2) != 1) {
    // Part of the plain text may already be in the buffer when a later step fails.
    cleanse(out.data(), out.size());
    return Status(Errc::other, encrypt ? "AES-128-CBC encryption failed" : "AES-128-CBC decryption failed");
  }
  // When 20 bytes are encrypted, the update writes one full block (n1 = 16) and the final call
  // puts the padded rest after it (n2 = 16), so the 36 bytes of room shrink to 32.
  out.resize(static_cast<std::size_t>(n1 + n2));
  if (!encrypt) {
    if (Status unpadded = strip_pkcs7_padding(out); !unpadded.ok()) {
      // A refused padding leaves the buffer unchanged, with the decrypted bytes still in it, so
      // they are wiped before the memory is freed.
      cleanse(out.data(), out.size());
      return unpadded;
    }
  }
  return out;
}

}  // namespace

Status random_bytes(unsigned char* out, std::size_t size) {
  auto lib = functions();
  if (!lib.ok()) return lib.status();
  // RAND_bytes reports success with exactly 1; both 0 and negative values are failures.
  if ((*lib)->rand_bytes(out, static_cast<int>(size)) != 1) return Status(Errc::other, "no random bytes from OpenSSL");
  return {};
}

Result<Mac> hmac_sha256(const Block& key, std::string_view data) {
  auto lib = functions();
  if (!lib.ok()) return lib.status();
  const Functions& f = **lib;
  Mac mac{};
  unsigned int len = 0;
  // HMAC returns null on failure; the length it reports must also fill Mac, 32 bytes for SHA-256.
  if (!f.hmac(f.sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), mac.data(), &len) ||
      len != mac.size())
    return Status(Errc::other, "HMAC-SHA256 failed");
  return mac;
}

Result<std::string> aes128_cbc_encrypt(const Block& key, const Block& iv, std::string_view plain) {
  return run_cipher(true, key, iv, plain);
}

Result<std::string> aes128_cbc_decrypt(const Block& key, const Block& iv, std::string_view cipher) {
  // Even an empty plain text encrypts to one block of padding, so an empty input is wrong too.
  // Checked first, a partial block gives Errc::invalid_argument, not the Errc::other of a failed
  // cipher call.
  if (cipher.empty() || cipher.size() % 16 != 0)
    return Status(Errc::invalid_argument, "the ciphertext is not a whole number of blocks");
  return run_cipher(false, key, iv, cipher);
}

}  // namespace zerlin::platform::crypto
