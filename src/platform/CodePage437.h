// Code page 437 (the OEM code page of DOS-era BBS text and ZIP item names) to
// Unicode and UTF-8, and back.
#pragma once

#include <cstddef>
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

// UTF-8 text back to code page 437: characters below U+0080 stay as they are, the
// characters of the upper half become their byte, and every other character (and
// every byte of a malformed sequence) becomes "?", counted in `replaced`. The
// graphic glyphs of the control bytes are not mapped back: typed bullets and notes
// must not turn into bells, backspaces and line feeds.
std::string Utf8ToCp437(std::string_view text, std::size_t& replaced);

// Decodes the UTF-8 sequence at text[pos]: its scalar value and length, or false
// (malformed, overlong, surrogate or truncated).
bool DecodeUtf8(std::string_view text, std::size_t pos, char32_t& c, std::size_t& length);

// Appends one Unicode scalar value as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view text);

}  // namespace tovrik
