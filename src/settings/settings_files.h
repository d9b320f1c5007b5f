#pragma once
// The two settings files: their names and default documents. The rule by which
// settings are read is beside their view (settings/service_settings.h).

#include "settings/document.h"

namespace zerlin::settings {

inline constexpr const char* config_name = "service.json";
inline constexpr const char* connect_name = "connect.json";

// The default documents written when a file is missing or malformed.
const Document& service_data();
const Document& connect_data();

}  // namespace zerlin::settings
