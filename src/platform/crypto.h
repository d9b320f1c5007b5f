#pragma once
// The few primitives that Fernet tokens need, from the system's own crypto where it
// has one: CNG (bcrypt.dll) on Windows, OpenSSL's libcrypto elsewhere. Keys and
// IVs are 16 bytes; ciphertexts are AES-128-CBC with PKCS#7 padding.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zerlin::platform::crypto {

using Block = std::array<unsigned char, 16>;
using Mac = std::array<unsigned char, 32>;

// `size` bytes from the system's random generator.
Status random_bytes(unsigned char* out, std::size_t size);

// HMAC-SHA256 of `data` under `key`.
Result<Mac> hmac_sha256(const Block& key, std::string_view data);

// `plain` padded and encrypted.
Result<std::string> aes128_cbc_encrypt(const Block& key, const Block& iv, std::string_view plain);
// The plain bytes; Errc::invalid_argument when `cipher` is not whole blocks or its
// padding is wrong (the wrong key, a damaged token).
Result<std::string> aes128_cbc_decrypt(const Block& key, const Block& iv, std::string_view cipher);

// Whether the two ranges hold the same bytes, in a time that does not depend on
// where they differ.
bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size);

// Removes the PKCS#7 padding that ends `plain` (whole blocks); Errc::invalid_argument,
// with `plain` unchanged, when it is not a valid padding.
Status strip_pkcs7_padding(std::string& plain);

// Overwrites `size` bytes at `p` with zeros in a way the compiler keeps.
void cleanse(void* p, std::size_t size);

}  // namespace zerlin::platform::crypto
