// The crypto layer's own part: the padding check that every back end shares, and
// the primitives against known answers, the same on Linux (OpenSSL) and Windows (CNG).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/crypto.h"
#include "support/hex.h"

namespace zerlin::test {
namespace {

namespace crypto = platform::crypto;

crypto::Block block_of(std::string_view hex_text) {
  const std::string bytes = unhex(hex_text);
  crypto::Block b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return b;
}

TEST(CryptoPadding, OnlyAWholeValidPaddingIsStripped) {
  const std::string body(16, 'x');
  const struct {
    const char* name;
    std::string plain;
    std::optional<std::string> stripped;
  } cases[] = {
      {"one byte", std::string(15, 'a') + "\x01", std::string(15, 'a')},
      {"a whole block", body + std::string(16, '\x10'), body},
      {"five bytes", std::string(11, 'a') + std::string(5, '\x05'), std::string(11, 'a')},
      {"count zero", std::string(15, 'a') + std::string(1, '\0'), std::nullopt},
      {"count above a block", std::string(15, 'a') + "\x11", std::nullopt},
      {"one padding byte differs", std::string(11, 'a') + "\x05\x05\x04\x05\x05", std::nullopt},
      {"the first padding byte differs", std::string(11, 'a') + "\x06\x05\x05\x05\x05", std::nullopt},
      {"not whole blocks", std::string(15, '\x01'), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain = c.plain;
    const platform::Status s = crypto::strip_pkcs7_padding(plain);
    if (c.stripped) {
      EXPECT_TRUE(s.ok()) << s;
      EXPECT_EQ(plain, *c.stripped);
    } else {
      EXPECT_EQ(s.code(), platform::Errc::invalid_argument);
      EXPECT_EQ(plain, c.plain);  // unchanged
    }
  }
}

TEST(CryptoVectors, HmacSha256) {
  // RFC 4231's first case with its key cut to the layer's 16 bytes; the answer is
  // Python's hmac module's.
  const crypto::Block key = block_of("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto mac = crypto::hmac_sha256(key, "Hi There");
  ASSERT_TRUE(mac.ok()) << mac.status();
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size())),
            "492ce020fe2534a5789dc3848806c78f4f6711397f08e7e7a12ca5a4483c8aa6");
}

TEST(CryptoVectors, Aes128CbcOfNistSp80038a) {  // F.2.1, its first two blocks
  const crypto::Block key = block_of("2b7e151628aed2a6abf7158809cf4f3c");
  const crypto::Block iv = block_of("000102030405060708090a0b0c0d0e0f");
  const std::string plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  auto cipher = crypto::aes128_cbc_encrypt(key, iv, plain);
  ASSERT_TRUE(cipher.ok()) << cipher.status();
  // The vector's two blocks, then the block of padding that PKCS#7 adds to whole blocks.
  ASSERT_EQ(cipher->size(), 48u);
  EXPECT_EQ(hex(cipher->substr(0, 32)), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  auto back = crypto::aes128_cbc_decrypt(key, iv, *cipher);
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(*back, plain);
  EXPECT_EQ(crypto::aes128_cbc_decrypt(key, iv, cipher->substr(0, 40)).code(), platform::Errc::invalid_argument);
}

TEST(CryptoVectors, RandomBytesDiffer) {
  crypto::Block a{}, b{};
  ASSERT_TRUE(crypto::random_bytes(a.data(), a.size()).ok());
  ASSERT_TRUE(crypto::random_bytes(b.data(), b.size()).ok());
  EXPECT_NE(a, b);  // 2^-128 to fail by chance
}

}  // namespace
}  // namespace zerlin::test
