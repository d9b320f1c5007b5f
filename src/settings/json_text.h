#pragma once
// The documents kept in the program folder and their two text forms: the file
// format (4-space indent, CR LF, non-ASCII as itself) and the one-line dump.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "settings/document.h"

namespace zerlin::settings {

// The file text of a document. Throws nlohmann::json::type_error for text that is
// not valid UTF-8.
std::string to_json_text(const Document& doc);

// The whole document on one line, Python-style ('key': 'text', True, None), with
// notification.authentication.bot_token replaced by kTokenMask, and so is the
// password in notification.proxy.
std::string to_dump(const Document& doc);
inline constexpr const char* kTokenMask = "********";

}  // namespace zerlin::settings
