/*
 * Turns a settings document into text in two ways that share no code. The file form is the JSON
 * library's own indented output, with its line ends widened to CR LF. The one-line form is built
 * by a recursive walk that appends to a single string; depth and a flag passed down each call tell
 * the walk when it is inside the notification branch, where secrets are masked.
 */
#include "settings/json_text.h"

#include <cstdio>

#include "base/url_password.h"

namespace zerlin::settings {
namespace {

// Quotes one text for the dump. The bytes are read as unsigned, so those of a multi-byte UTF-8
// character (0x80 and up) miss the control-character test and pass through unchanged.
void dump_text(std::string& out, const std::string& s) {
  out += '\'';
  for (unsigned char c : s) {
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          // Byte 0x1b, for example, becomes the four characters \x1b, which fit the buffer with
          // their terminator.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
}

// `mask_path` says that the object being written lies on the path to the token: true for
// `notification` at depth 1 and its `authentication` at depth 2. A `bot_token` elsewhere is
// written as it is.
void dump_value(std::string& out, const Document& v, int depth, bool mask_path) {
  switch (v.type()) {
    case Document::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ", ";
        first = false;
        dump_text(out, key);
        out += ": ";
        // notification -> authentication -> bot_token, from the top-level object only
        bool next_mask = (depth == 0 && key == "notification") || (depth == 1 && mask_path && key == "authentication");
        if (depth == 2 && mask_path && key == "bot_token")
          dump_text(out, kTokenMask);  // the whole value, whatever it is
        else if (depth == 1 && mask_path && (key == "proxy" || key == "api_url") && member.is_string())
          dump_text(out, mask_url_password(member.get_ref<const std::string&>(), kTokenMask));
        else if (depth == 1 && mask_path && key == "proxy" && member.is_structured())
          dump_text(out, std::string("(") + member.type_name() + ")");  // may hold a password anywhere
        else
          dump_value(out, member, depth + 1, next_mask);
      }
      out += '}';
      break;
    }
    case Document::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        // The path to the token runs through objects only, so the flag is dropped for array
        // elements.
        dump_value(out, e, depth + 1, false);
      }
      out += ']';
      break;
    }
    case Document::value_t::string: dump_text(out, v.get_ref<const std::string&>()); break;
    case Document::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
    case Document::value_t::null: out += "None"; break;
    // Numbers end up here and keep their JSON spelling.
    default: out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); break;
  }
}

}  // namespace

std::string to_json_text(const Document& doc) {
  std::string text = doc.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
  // Texts never hold a raw line break (it is escaped), so every '\n' is structural.
  std::string out;
  // Room for one added CR per 16 characters; a text with more line breaks just makes the string
  // grow.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string to_dump(const Document& doc) {
  std::string out;
  dump_value(out, doc, 0, false);
  return out;
}

}  // namespace zerlin::settings
