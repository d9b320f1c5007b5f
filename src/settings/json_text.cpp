#include "settings/json_text.h"

#include <cstdio>

namespace zerlin::settings {
namespace {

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
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
}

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
          out += std::string("'") + kTokenMask + "'";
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
        dump_value(out, e, depth + 1, false);
      }
      out += ']';
      break;
    }
    case Document::value_t::string: dump_text(out, v.get_ref<const std::string&>()); break;
    case Document::value_t::boolean: out += v.get<bool>() ? "True" : "False"; break;
    case Document::value_t::null: out += "None"; break;
    default: out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); break;
  }
}

}  // namespace

std::string to_json_text(const Document& doc) {
  std::string text = doc.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
  // Texts never hold a raw line break (it is escaped), so every '\n' is structural.
  std::string out;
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

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace zerlin::settings
