#pragma once
// The bytes of an XML file as UTF-8 text, decoded as the document says: its
// byte-order mark (UTF-8, UTF-16, UTF-32) or, without one, the encoding its
// declaration names. Windows programs write their settings in the ANSI code page as
// often as in UTF-8; a value taken from such a file must still be UTF-8.
#include <string>
#include <string_view>

namespace zerlin::host {

// UTF-8 text of `bytes`, without a byte-order mark and with the declaration left as
// it is. Known declared encodings: UTF-8 (also when none is declared), windows-1251,
// ISO-8859-1 and US-ASCII; any other is accepted only for a document of ASCII bytes.
// Throws TextError for bytes the encoding cannot decode (a stray byte in UTF-8, an
// unpaired surrogate in UTF-16, 0x98 in windows-1251) and for an unknown encoding.
std::string xml_text_as_utf8(std::string_view bytes);

}  // namespace zerlin::host
