#include "platform/crypto.h"

namespace zerlin::platform::crypto {

bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size) {
  // Through volatile, so that no compiler stops at the first difference.
  const volatile unsigned char* x = a;
  const volatile unsigned char* y = b;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < size; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

Status strip_pkcs7_padding(std::string& plain) {
  const std::size_t size = plain.size();
  if (size == 0 || size % 16 != 0) return Status(Errc::invalid_argument, "the padding is not valid");
  const unsigned count = static_cast<unsigned char>(plain[size - 1]);
  // Every byte of the last block is looked at, whatever the count, so that the time
  // taken says nothing about where the padding went wrong.
  unsigned bad = count == 0 || count > 16 ? 1 : 0;
  for (unsigned i = 1; i <= 16; ++i) {
    const unsigned in_padding = i <= count ? 1 : 0;
    bad |= in_padding & (static_cast<unsigned char>(plain[size - i]) != count ? 1 : 0);
  }
  if (bad) return Status(Errc::invalid_argument, "the padding is not valid");
  plain.erase(size - count);
  return {};
}

void cleanse(void* p, std::size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace zerlin::platform::crypto
