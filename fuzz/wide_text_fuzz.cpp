// Text at the driver boundary: any wchar_t sequence to UTF-8 and any bytes to wide
// text; whatever converts converts back to itself.
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "fuzz_support.h"

using namespace zerlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring wide(size / sizeof(wchar_t), L'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
  try {
    std::string utf8 = zerlin::from_wide(wide);
    if (zerlin::to_wide(utf8) != wide) std::abort();
  } catch (const zerlin::TextError&) {
  }
  const auto bytes = fuzz::as_text(data, size);
  try {
    std::wstring w = zerlin::to_wide(bytes);
    if (zerlin::from_wide(w) != bytes) std::abort();
  } catch (const zerlin::TextError&) {
  }
  return 0;
}
