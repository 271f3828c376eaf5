// The VT100 emulator's two lookup tables: the keyboard map (key codes to key names
// to tokens to byte sequences) and the character-set map (which font and glyph draw
// each character of each character set). Both load from "TMAP" resources:
//
//   offset 0  4 bytes  "TMAP"
//          4  4 bytes  record count, unsigned little-endian
//          8  ...      the records
//   then      4 bytes  "TMAP" again
//
// A keyboard record is key and value, each a length byte and that many bytes; a
// character-set record is set name and font name (each a length byte and bytes),
// then the character and the glyph (one byte each). A missing, foreign or
// truncated resource leaves the map empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// Longest key, value, set or font name kept; longer ones are cut.
inline constexpr size_t kMapNameLimit = 63;

// The font name that stands for the terminal's own font.
inline constexpr std::string_view kDefaultFontName = "<Default>";

// ELF (PJW) string hash, started at seed.
uint32_t ElfHash(std::string_view text, uint32_t seed = 0);

class TKeyboardMapping {
 public:
  static constexpr size_t kBucketCount = 57;

  // Adds a pair; false and no change when the key is already there.
  bool AddMapping(std::string_view key, std::string_view value);
  // The value of the key (compared whole, byte for byte), or the empty string.
  std::string_view LookupKey(std::string_view key) const;
  void ClearMap();
  // Loads the embedded resource of that name; false leaves the map empty.
  bool LoadFromResource(std::string_view name);
  // Loads a TMAP container given as bytes; false leaves the map empty.
  bool LoadFromData(std::string_view data);
  size_t Count() const { return count_; }

 private:
  struct TPair {
    std::string Key, Value;
  };
  // Each chain is kept oldest first; lookups walk it newest first, as a chain
  // with new pairs at its front would.
  std::array<std::vector<TPair>, kBucketCount> buckets_;
  size_t count_ = 0;
};

class TCharSetMapping {
 public:
  static constexpr size_t kBucketCount = 199;

  // Characters first..last of the set get glyphs glyph, glyph + 1, ... in font.
  // Nothing is added when last < first or when any of them already has an entry.
  void AddGlyphRange(std::string_view set, uint8_t first, uint8_t last, std::string_view font,
                     uint8_t glyph);
  // The font and glyph of one character; false when the map has no entry.
  bool Lookup(std::string_view set, uint8_t ch, std::string_view& font, uint8_t& glyph) const;

  // Splits text into pieces of one font each (characters without an entry use
  // "<Default>" and themselves). An empty text leaves the previous pieces.
  void SplitIntoRuns(std::string_view set, std::string_view text);
  // Takes the first piece; false when none is left.
  bool NextRun(std::string& font, std::string& text);

  // Each font name of the map once, in the order first added.
  std::vector<std::string> FontNames() const;
  void ClearMap();
  bool LoadFromResource(std::string_view name);
  bool LoadFromData(std::string_view data);
  size_t Count() const { return count_; }

 private:
  struct TEntry {
    std::string Set;
    uint8_t Char;
    uint16_t Font;  // index into fonts_
    uint8_t Glyph;
  };
  struct TPiece {
    uint16_t Font;  // index into fonts_, or kDefaultFont
    std::string Text;
  };
  static constexpr uint16_t kDefaultFont = 0xFFFF;

  const TEntry* Find(std::string_view set, uint8_t ch) const;
  uint16_t FontIndex(std::string_view font);

  std::array<std::vector<TEntry>, kBucketCount> buckets_;
  std::vector<std::string> fonts_;
  size_t count_ = 0;
  // Run list: pieces_[next_ .. used_) are waiting; nodes and their strings are
  // reused by the next split.
  std::vector<TPiece> pieces_;
  size_t next_ = 0, used_ = 0;
};

}  // namespace tovrik
