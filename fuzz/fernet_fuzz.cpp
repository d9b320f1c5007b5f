// Fernet tokens of any text under a fixed key; every text encrypted decrypts back to
// itself, and the Base64 decoder gives back what the encoder was given.
#include <cstdlib>

#include "fuzz_support.h"
#include "notify/fernet.h"

using namespace zerlin::notify;

namespace {
// The key the corpus tokens were made with (python3-cryptography).
constexpr const char* kKey = "jHe3gfozaEgCVfqjpzqZjaW2TLWIWvLEzu_NfJGDsQM=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = zerlin::fuzz::as_text(data, size);
  std::string error;
  auto plain = fernet::decrypt(kKey, text, &error);
  if (!plain && error.empty()) std::abort();  // a refusal always has a reason

  if (auto raw = fernet::base64url_decode(text)) {
    if (fernet::base64url_encode(*raw) != text) std::abort();  // strict: one text per byte string
  }
  if (fernet::base64url_decode(fernet::base64url_encode(text)) != std::optional<std::string>(std::string(text)))
    std::abort();

  error.clear();
  auto token = fernet::encrypt(kKey, text, 1700000000, &error);
  if (!token) std::abort();
  auto back = fernet::decrypt(kKey, *token, &error);
  if (!back || *back != text) std::abort();
  // The input as a key: refused or usable, never a crash.
  (void)fernet::decrypt(text, *token, &error);
  return 0;
}
