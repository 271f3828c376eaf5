// Code page 437 (the OEM code page of DOS-era BBS text and ZIP item names) to
// Unicode and UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrik {

// The Unicode character a terminal shows for a code page 437 byte: 0x01-0x1F and
// 0x7F are the graphic glyphs (smileys, arrows, house), 0x00 is a blank.
char32_t Cp437Glyph(uint8_t byte);

// Text conversion: bytes below 0x80 stay as they are (control characters too),
// the upper half becomes its Unicode character, encoded as UTF-8.
std::string Cp437ToUtf8(std::string_view text);

// Appends one Unicode scalar value as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace tovrik
