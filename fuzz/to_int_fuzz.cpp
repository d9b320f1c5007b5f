// The integer-reading rule on any JSON value (or, for input that is not JSON, on the
// input as a text value).
#include <cstdlib>

#include "base/utf8.h"
#include "fuzz_support.h"
#include "settings/json_text.h"
#include "settings/service_settings.h"

using namespace zerlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  if (!is_valid_utf8(text)) return 0;  // documents never hold such text
  settings::Document doc = settings::Document::parse(text, nullptr, false);
  if (doc.is_discarded()) doc = std::string(text);
  for (std::int64_t fallback : {std::int64_t{-7}, std::int64_t{0}, INT64_MAX}) {
    std::int64_t got = settings::to_int(&doc, fallback);
    // Whole numbers read as themselves; structures never read as a number.
    if (doc.is_number_integer() && !doc.is_number_unsigned() && got != doc.get<std::int64_t>()) std::abort();
    if ((doc.is_object() || doc.is_array() || doc.is_null()) && got != fallback) std::abort();
  }
  if (doc.is_object())
    for (const auto& [k, v] : doc.items()) (void)settings::to_int(&v, 0);
  if (settings::to_int(nullptr, 42) != 42) std::abort();
  return 0;
}
