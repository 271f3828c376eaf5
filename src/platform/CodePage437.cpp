/*
 * Converts text between code page 437 and UTF-8 around a single table, kHighHalf, which gives the
 * characters of bytes 0x80-0xFF. Going out, Cp437ToUtf8 looks a byte up and AppendUtf8 encodes it;
 * coming back, DecodeUtf8 yields a character that Utf8ToCp437 searches for in a sorted copy of the
 * table. Only Cp437Glyph uses the low glyphs, so control bytes pass through both text conversions
 * unchanged.
 */
#include "platform/CodePage437.h"

#include <algorithm>
#include <array>

namespace tovrik {

namespace {

// 0x00-0x1F as the glyphs the DOS screen font shows for them.
constexpr char32_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// 0x80-0xFF.
constexpr char32_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char32_t Cp437Glyph(uint8_t byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  // This test has to come before the next one, which would return 0x7F as itself instead of the
  // house.
  if (byte == 0x7F) return 0x2302;
  if (byte < 0x80) return byte;
  return kHighHalf[byte - 0x80];
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 takes this branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  // A lower bound only: upper-half bytes grow to two or three. Byte 0xB0, for example, becomes
  // U+2591, written as E2 96 91.
  out.reserve(text.size());
  for (char ch : text) {
    auto byte = static_cast<uint8_t>(ch);
    if (byte < 0x80) {
      out += ch;
    } else {
      AppendUtf8(out, kHighHalf[byte - 0x80]);
    }
  }
  return out;
}

// The lead byte sets the length and the top bits of c, then each continuation byte adds six more.
// pos must be inside text, as the first byte is read unchecked. After false, c and length may be
// unset or half built, so callers must not rely on them.
bool DecodeUtf8(std::string_view text, size_t pos, char32_t& c, size_t& length) {
  const auto b = static_cast<uint8_t>(text[pos]);
  if (b < 0x80) {
    c = b;
    length = 1;
    return true;
  }
  if ((b & 0xE0) == 0xC0) {
    length = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4;
    c = b & 0x07;
  } else {
    return false;
  }
  if (pos + length > text.size()) return false;
  for (size_t k = 1; k < length; ++k) {
    auto cont = static_cast<uint8_t>(text[pos + k]);
    if ((cont & 0xC0) != 0x80) return false;
    c = (c << 6) | (cont & 0x3F);
  }
  // The smallest character that needs each length, indexed by length. C0 80 decodes to 0, below
  // the 0x80 required for two bytes, and is refused as overlong.
  static constexpr char32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
  return c >= kMinForLength[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

bool IsValidUtf8(std::string_view text) {
  char32_t c;
  size_t length;
  for (size_t i = 0; i < text.size(); i += length) {
    if (!DecodeUtf8(text, i, c, length)) return false;
  }
  return true;
}

// Adds to replaced without resetting it, so one counter can run over several texts; the caller
// sets its start value.
std::string Utf8ToCp437(std::string_view text, size_t& replaced) {
  // The upper half sorted by character, for a binary search.
  struct TEntry {
    char32_t Char;
    uint8_t Byte;
  };
  // Built once, on the first call, because kHighHalf is in byte order and cannot be searched by
  // character.
  static const std::array<TEntry, 128> upper = [] {
    std::array<TEntry, 128> table{};
    for (int i = 0; i < 128; ++i) table[i] = {kHighHalf[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(table.begin(), table.end(), [](const TEntry& a, const TEntry& b) { return a.Char < b.Char; });
    return table;
  }();

  std::string out;
  out.reserve(text.size());
  char32_t c;
  size_t length;
  for (size_t i = 0; i < text.size(); i += length) {
    if (!DecodeUtf8(text, i, c, length)) {
      // Stepping one byte resumes decoding right after the bad one: a cut-off E2 82 gives two "?",
      // while a complete but unmappable character gives one.
      length = 1;
      out += '?';
      ++replaced;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      const auto it = std::lower_bound(upper.begin(), upper.end(), c,
                                       [](const TEntry& e, char32_t wanted) { return e.Char < wanted; });
      // lower_bound stops at the first entry not below c, which may be a different character:
      // U+20AC lands on U+2219, so equality must be checked too.
      if (it != upper.end() && it->Char == c) {
        out += static_cast<char>(it->Byte);
      } else {
        out += '?';
        ++replaced;
      }
    }
  }
  return out;
}

}  // namespace tovrik
