// Windows-1251, the code page of the font's upper half (0x80 to 0xFF).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelkin::font {

// The Unicode character of a code; 0 for 0x98, which the code page leaves unassigned.
char32_t cp1251_to_unicode(uint8_t code);

// UTF-8 text as Windows-1251 bytes; nullopt when the text is not UTF-8 or holds a character
// that the code page lacks.
std::optional<std::string> utf8_to_cp1251(std::string_view utf8);

}  // namespace pelkin::font
