// CNG (bcrypt.dll): present since Windows Vista. Only calls that Windows 7 has:
// no BCryptHash and no pseudo-handles (both Windows 10).
#include "platform/win_support.h"

#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "platform/crypto.h"

namespace zerlin::platform::crypto {
namespace {

// The sign bit marks warnings (0x8...) and errors (0xC...); success and informational codes are
// not negative.
bool failed(NTSTATUS status) { return status < 0; }

Status cng_failure(const char* call, NTSTATUS status, Errc code = Errc::other) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (NTSTATUS 0x%08lX)", call, static_cast<unsigned long>(status));
  return Status(code, text);
}

// Must be declared before the Key or Hash that uses it, so that it is destroyed after them and the
// provider closes last.
struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~Algorithm() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

// CNG works in the object memory until BCryptDestroyKey, so the handle goes first and the memory
// is wiped afterwards. The vector must keep its size and address while the handle lives.
struct Key {
  BCRYPT_KEY_HANDLE handle = nullptr;
  std::vector<UCHAR> object;  // the key's state, which CNG keeps in the caller's memory
  ~Key() {
    if (handle) BCryptDestroyKey(handle);
    if (!object.empty()) cleanse(object.data(), object.size());
  }
};

// Same order as in Key: the handle first, then the wipe, since the state of a keyed hash derives
// from the key.
struct Hash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  std::vector<UCHAR> object;
  ~Hash() {
    if (handle) BCryptDestroyHash(handle);
    if (!object.empty()) cleanse(object.data(), object.size());
  }
};

// The size of the state object that a key or hash of `alg` needs.
Result<ULONG> object_length(BCRYPT_ALG_HANDLE alg) {
  DWORD length = 0;
  ULONG got = 0;
  NTSTATUS s = BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0);
  if (failed(s)) return cng_failure("BCryptGetProperty(ObjectLength)", s);
  return static_cast<ULONG>(length);
}

// An AES-128-CBC key of `key` in `out`, with the provider it belongs to.
Status make_aes_key(const Block& key, Algorithm& alg, Key& out) {
  // Both out-parameters own their handles, so an early return leaves the cleanup to the caller's
  // destructors.
  NTSTATUS s = BCryptOpenAlgorithmProvider(&alg.handle, BCRYPT_AES_ALGORITHM, nullptr, 0);
  if (failed(s)) return cng_failure("BCryptOpenAlgorithmProvider(AES)", s);
  // The mode is set on the provider before the key is made, and the key takes it over.
  s = BCryptSetProperty(alg.handle, BCRYPT_CHAINING_MODE,
                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                        sizeof BCRYPT_CHAIN_MODE_CBC, 0);
  if (failed(s)) return cng_failure("BCryptSetProperty(ChainingMode)", s);
  auto length = object_length(alg.handle);
  if (!length.ok()) return length.status();
  out.object.assign(*length, 0);
  s = BCryptGenerateSymmetricKey(alg.handle, &out.handle, out.object.data(), *length,
                                 const_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0);
  if (failed(s)) return cng_failure("BCryptGenerateSymmetricKey", s);
  return {};
}

}  // namespace

Status random_bytes(unsigned char* out, std::size_t size) {
  // With this flag the algorithm handle must be null: CNG picks the system's generator, and there
  // is no provider to open or close.
  NTSTATUS s = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (failed(s)) return cng_failure("BCryptGenRandom", s);
  return {};
}

Result<Mac> hmac_sha256(const Block& key, std::string_view data) {
  Algorithm alg;
  // The HMAC flag makes the provider compute a keyed hash, with the key given to BCryptCreateHash;
  // without it this would be plain SHA-256.
  NTSTATUS s = BCryptOpenAlgorithmProvider(&alg.handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (failed(s)) return cng_failure("BCryptOpenAlgorithmProvider(SHA256, HMAC)", s);
  auto length = object_length(alg.handle);
  if (!length.ok()) return length.status();
  Hash hash;
  hash.object.assign(*length, 0);
  s = BCryptCreateHash(alg.handle, &hash.handle, hash.object.data(), *length, const_cast<PUCHAR>(key.data()),
                       static_cast<ULONG>(key.size()), 0);
  if (failed(s)) return cng_failure("BCryptCreateHash", s);
  s = BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                     static_cast<ULONG>(data.size()), 0);
  if (failed(s)) return cng_failure("BCryptHashData", s);
  Mac mac{};
  // CNG wants exactly the digest's length here: 32 bytes, the size of Mac.
  s = BCryptFinishHash(hash.handle, mac.data(), static_cast<ULONG>(mac.size()), 0);
  if (failed(s)) return cng_failure("BCryptFinishHash", s);
  return mac;
}

Result<std::string> aes128_cbc_encrypt(const Block& key, const Block& iv, std::string_view plain) {
  Algorithm alg;
  Key k;
  if (Status made = make_aes_key(key, alg, k); !made.ok()) return made;
  Block chain = iv;  // CNG leaves the last block here
  // The padding always adds 1 to 16 bytes: 20 plain bytes need 32, 16 need 32 as well, and none
  // need 16.
  std::string out(plain.size() + 16 - plain.size() % 16, '\0');
  ULONG written = 0;
  NTSTATUS s = BCryptEncrypt(k.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(plain.data())),
                             static_cast<ULONG>(plain.size()), nullptr, chain.data(), static_cast<ULONG>(chain.size()),
                             reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), &written,
                             BCRYPT_BLOCK_PADDING);
  if (failed(s)) return cng_failure("BCryptEncrypt", s);
  out.resize(written);
  return out;
}

Result<std::string> aes128_cbc_decrypt(const Block& key, const Block& iv, std::string_view cipher) {
  // Refused before a key is made. An empty input is wrong too, since even an empty plain text
  // encrypts to a whole block.
  if (cipher.empty() || cipher.size() % 16 != 0)
    return Status(Errc::invalid_argument, "the ciphertext is not a whole number of blocks");
  Algorithm alg;
  Key k;
  if (Status made = make_aes_key(key, alg, k); !made.ok()) return made;
  // A copy, since CNG overwrites the vector as it works and the caller's iv is const.
  Block chain = iv;
  // Decryption without the padding flag yields as many bytes as it takes in; the padding is cut
  // off below.
  std::string out(cipher.size(), '\0');
  ULONG written = 0;
  // Without CNG's padding flag: not every CNG checks the padding bytes (Wine's takes
  // the last byte's count alone), so the padding is checked here, the same everywhere.
  NTSTATUS s = BCryptDecrypt(k.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(cipher.data())),
                             static_cast<ULONG>(cipher.size()), nullptr, chain.data(),
                             static_cast<ULONG>(chain.size()), reinterpret_cast<PUCHAR>(out.data()),
                             static_cast<ULONG>(out.size()), &written, 0);
  if (failed(s)) {
    cleanse(out.data(), out.size());
    return cng_failure("BCryptDecrypt", s);
  }
  out.resize(written);
  if (Status unpadded = strip_pkcs7_padding(out); !unpadded.ok()) {
    // strip_pkcs7_padding changes nothing when it refuses, so the decrypted bytes, padding
    // included, are still there to wipe.
    cleanse(out.data(), out.size());
    return unpadded;
  }
  return out;
}

}  // namespace zerlin::platform::crypto
