#pragma once
// The document type alone, for headers that only name it: the JSON library's
// declarations, not the library (settings/json_text.h brings the whole of it).
#include <nlohmann/json_fwd.hpp>

namespace zerlin::settings {

// Objects keep member order; numbers keep whole and fractional apart.
using Document = nlohmann::ordered_json;

}  // namespace zerlin::settings
