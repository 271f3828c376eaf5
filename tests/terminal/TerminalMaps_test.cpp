/*
 * Exercises the terminal's lookup tables: a string hash, a key map from text to text, and a
 * character set map from a set name and byte to a font and glyph. The maps are filled by hand,
 * from a resource built into the program, or from a container assembled here byte by byte; counts
 * and lookups then show what each way leaves behind. The character set map also keeps the state of
 * a split: SplitIntoRuns cuts a text into pieces of one font and NextRun hands them out one at a
 * time, so they are called in that order.
 */
#include "terminal/TerminalMaps.h"

#include <gtest/gtest.h>

#include <utility>

#include "terminal/TerminalResources.h"

namespace tovrik {
namespace {

using TPieces = std::vector<std::pair<std::string, std::string>>;

// Collects the pieces of one split by calling NextRun until it returns false. The map is not const
// because the split is kept inside it.
TPieces Split(TCharSetMapping& map, std::string_view set, std::string_view text) {
  map.SplitIntoRuns(set, text);
  TPieces out;
  std::string font, piece;
  while (map.NextRun(font, piece)) out.emplace_back(font, piece);
  return out;
}

// A TMAP container written field by field.
std::string Str(std::string_view s) { return std::string(1, static_cast<char>(s.size())) + std::string(s); }
// Writes the magic, the record count as four bytes with the lowest first, the records and the
// closing magic; a count of 3 becomes 03 00 00 00. The count is not compared with the records,
// which lets a test claim more than it supplies.
std::string Container(uint32_t count, const std::string& records, bool trailer = true) {
  std::string out = "TMAP";
  for (int i = 0; i < 4; ++i) out += static_cast<char>(count >> (8 * i));
  return out + records + (trailer ? "TMAP" : "");
}

TEST(ElfHash, KnownValues) {
  EXPECT_EQ(ElfHash(""), 0u);
  EXPECT_EQ(ElfHash("A"), 0x41u);
  // Each byte is added to sixteen times the hash so far, here 0x452.
  EXPECT_EQ(ElfHash("AB"), 0x41u * 16 + 0x42);
  // Long enough for the top four bits to be folded back in (values from an
  // independent implementation).
  EXPECT_EQ(ElfHash("VT100-linedraw"), 0x9088F17u);
  EXPECT_EQ(ElfHash("shift+ctrl+alt+VK_F12"), 0x7F71902u);
  // The second argument is the starting value, not a byte added at the end: the hash begins at
  // 0x41, so "V" gives 0x41 * 16 + 0x56 = 0x466. With an empty text the starting value comes back
  // as it is.
  EXPECT_EQ(ElfHash("VT100-USASCII", 'A'), 0x1024099u);
  EXPECT_EQ(ElfHash("", 'q'), static_cast<uint32_t>('q'));
}

TEST(KeyboardMapping, AddLookupAndCut) {
  TKeyboardMapping map;
  EXPECT_TRUE(map.AddMapping("VK_UP", "DEC_UPc"));
  // A key already present is refused and keeps its first value, as the next lookup shows.
  EXPECT_FALSE(map.AddMapping("VK_UP", "other"));
  EXPECT_EQ(map.LookupKey("VK_UP"), "DEC_UPc");
  EXPECT_EQ(map.LookupKey("vk_up"), "");
  EXPECT_EQ(map.LookupKey("VK_U"), "");
  std::string longKey(70, 'k'), longValue(80, 'v');
  EXPECT_TRUE(map.AddMapping(longKey, longValue));
  // Key and value are both cut to 63 characters, so the 70-character key is found under its first
  // 63.
  EXPECT_EQ(map.LookupKey(longKey.substr(0, 63)), longValue.substr(0, 63));
  EXPECT_FALSE(map.AddMapping(longKey.substr(0, 63) + "zz", "x"));  // same key once cut
  EXPECT_EQ(map.Count(), 2u);
  map.ClearMap();
  EXPECT_EQ(map.LookupKey("VK_UP"), "");
  EXPECT_EQ(map.Count(), 0u);
}

TEST(KeyboardMapping, ProgramResource) {
  TKeyboardMapping map;
  ASSERT_TRUE(map.LoadFromResource("VT100KeyMap"));
  EXPECT_EQ(map.Count(), 221u);
  // The backslashes are doubled, so these are texts such as the four characters \x26, not the
  // bytes they describe. The entries form layers: a key code leads to a VK_ name, a VK_ name with
  // or without a modifier to a DEC_ name, and a DEC_ name to the text of what is sent.
  struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"\\x26", "VK_UP"},        {"\\x08", "VK_BACK"},      {"\\x39", "VK_9"},
      {"\\x5A", "VK_Z"},         {"\\x69", "VK_NUMPAD9"},   {"\\x87", "VK_F24"},
      {"\\x91", "VK_SCROLL"},    {"VK_NUMLOCK", "DEC_PF1k"}, {"VK_NUMPAD7", "DEC_KP7k"},
      {"ctrl+VK_DECIMAL", "DEC_KP,k"}, {"shift+VK_BACK", "DEC_BS"}, {"DEC_KP94", "\\e?y"},
      {"DEC_KP06", "\\eOp"},     {"DEC_PF46", "\\eOS"},     {"DEC_PF23", "\\eQ"},
      {"DEC_KPE5", "\\x0D"},     {"DEC_UP2", "\\eOA"},      {"DEC_NULL", "\\x00"},
  };
  for (const auto& c : cases) EXPECT_EQ(map.LookupKey(c.key), c.value) << c.key;
  EXPECT_EQ(map.LookupKey("\\x2A"), "");  // not in the map
  EXPECT_EQ(map.LookupKey("\\x2b"), "");  // hex digits are upper case
  EXPECT_EQ(map.LookupKey("vk_up"), "");
}

TEST(KeyboardMapping, Container) {
  // Each string is a length byte and its text, and two strings make a record. The third record
  // repeats k1, so two entries remain.
  std::string records = Str("k1") + Str("v1") + Str("k2") + Str("v2") + Str("k1") + Str("dup");
  TKeyboardMapping map;
  EXPECT_TRUE(map.LoadFromData(Container(3, records)));
  EXPECT_EQ(map.Count(), 2u);
  EXPECT_EQ(map.LookupKey("k1"), "v1");  // the first record wins

  // With a count of 4 the T of the closing magic stands where a length is due: 84, with three
  // bytes left. The cut at 12 bytes keeps the 8-byte header, the 3 bytes of k1 and just the length
  // byte of v1.
  struct {
    const char* what;
    std::string data;
  } bad[] = {
      {"no trailing magic", Container(3, records, false)},
      {"wrong trailing magic", Container(3, records, false) + "TMAQ"},
      {"count beyond the records", Container(4, records)},
      {"foreign header", "XMAP" + Container(3, records).substr(4)},
      {"cut inside a record", Container(3, records).substr(0, 12)},
      {"empty", ""},
  };
  for (const auto& b : bad) {
    // A good container goes in first to prove that a failed load empties the map: neither this
    // entry nor records read before the error may stay.
    ASSERT_TRUE(map.LoadFromData(Container(1, Str("x") + Str("y"))));
    EXPECT_FALSE(map.LoadFromData(b.data)) << b.what;
    EXPECT_EQ(map.Count(), 0u) << b.what;
    EXPECT_EQ(map.LookupKey("k1"), "") << b.what;
  }
  EXPECT_FALSE(map.LoadFromResource("NoSuchMap"));
  EXPECT_EQ(map.Count(), 0u);
}

TEST(CharSetMapping, GlyphRanges) {
  TCharSetMapping map;
  map.AddGlyphRange("S", 'b', 'a', "F", 1);  // last < first: nothing
  EXPECT_EQ(map.Count(), 0u);
  // Each next character takes the next glyph: 'a', 'b' and 'c' get 10, 11 and 12.
  map.AddGlyphRange("S", 'a', 'c', "F", 10);
  // A range goes in whole or not at all: the clash at 'c' also keeps out 'd', which the failed
  // lookup below checks. The count of 4 is three entries in S and one in T.
  map.AddGlyphRange("S", 'c', 'e', "G", 20);  // 'c' exists: nothing added
  map.AddGlyphRange("T", 'c', 'c', "G", 30);  // another set is separate
  EXPECT_EQ(map.Count(), 4u);
  std::string_view font;
  uint8_t glyph = 0;
  ASSERT_TRUE(map.Lookup("S", 'b', font, glyph));
  EXPECT_EQ(font, "F");
  EXPECT_EQ(glyph, 11);
  EXPECT_FALSE(map.Lookup("S", 'd', font, glyph));
  ASSERT_TRUE(map.Lookup("T", 'c', font, glyph));
  EXPECT_EQ(glyph, 30);
  EXPECT_EQ(map.FontNames(), (std::vector<std::string>{"F", "G"}));
  // This range meets the existing 'a', so it is refused as a whole too.
  map.AddGlyphRange("S", 0, 255, "H", 0);  // a full range including byte 255
  EXPECT_EQ(map.Count(), 4u);
  map.ClearMap();
  EXPECT_TRUE(map.FontNames().empty());
}

TEST(CharSetMapping, ProgramResourceRuns) {
  TCharSetMapping map;
  ASSERT_TRUE(map.LoadFromResource("VT100CharSet"));
  EXPECT_EQ(map.Count(), 603u);
  EXPECT_EQ(map.FontNames(), (std::vector<std::string>{"<Default>", "Terminal"}));

  // Neighbouring characters drawn in one font share a piece, and the pieces hold translated
  // glyphs. In the mixed line-drawing case only "q" is mapped, so it parts the unmapped bytes into
  // two pieces. The literal after \xA3 is split because "b" would be read as another hex digit.
  struct {
    const char* set;
    std::string text;
    TPieces pieces;
  } cases[] = {
      {"VT100-linedraw", "lqqk", {{"Terminal", "\xDA\xC4\xC4\xBF"}}},
      {"VT100-USASCII", "A\xC4", {{"<Default>", "A"}, {"Terminal", "\xC4"}}},
      {"VT100-UK", "a#b", {{"<Default>", "a\xA3" "b"}}},
      {"VT100-ROM2", "_`~", {{"Terminal", std::string("\x20\x04\xFA")}}},
      {"VT100-ROM1", "q", {{"<Default>", "q"}}},
      // Unmapped characters draw unchanged in the terminal's font.
      {"VT100-linedraw", std::string("\x01q\x7F\xC4", 4),
       {{"<Default>", "\x01"}, {"Terminal", "\xC4"}, {"<Default>", "\x7F\xC4"}}},
      {"No-such-set", "ab", {{"<Default>", "ab"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(map, c.set, c.text), c.pieces) << c.set << " " << c.text;

  // An empty text keeps the pieces of the previous split.
  map.SplitIntoRuns("VT100-USASCII", "A\xC4");
  // A caller with an empty text must not go on to NextRun, or it would draw the earlier text
  // again.
  map.SplitIntoRuns("VT100-USASCII", "");
  std::string font, text;
  EXPECT_TRUE(map.NextRun(font, text));
  EXPECT_EQ(text, "A");
}

TEST(CharSetMapping, LineDrawingGlyphs) {
  TCharSetMapping map;
  ASSERT_TRUE(map.LoadFromResource("VT100CharSet"));
  // Indexed by the character code minus 95: "q" is 113, so entry 18 gives 196. The codes 111 to
  // 115 share that glyph.
  const uint8_t expected[32] = {32,  4,   177, 16,  23,  17,  31,  248, 241, 27,  25,
                                217, 191, 218, 192, 197, 196, 196, 196, 196, 196, 195,
                                180, 193, 194, 179, 243, 242, 227, 216, 156, 250};
  for (int c = 95; c <= 126; ++c) {
    std::string_view font;
    uint8_t glyph = 0;
    ASSERT_TRUE(map.Lookup("VT100-linedraw", static_cast<uint8_t>(c), font, glyph)) << c;
    EXPECT_EQ(font, "Terminal");
    EXPECT_EQ(glyph, expected[c - 95]) << c;
  }
}

TEST(CharSetMapping, Container) {
  auto record = [](std::string_view set, std::string_view font, char ch, char glyph) {
    return Str(set) + Str(font) + ch + glyph;
  };
  // Both records are for 'a' in set S, so the first wins, and G, named only by the refused record,
  // stays out of the font list.
  std::string records = record("S", "F", 'a', 'x') + record("S", "G", 'a', 'y');
  TCharSetMapping map;
  ASSERT_TRUE(map.LoadFromData(Container(2, records)));
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.FontNames(), std::vector<std::string>{"F"});
  // A failed load clears the font names along with the entries.
  EXPECT_FALSE(map.LoadFromData(Container(2, records, false)));
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_TRUE(map.FontNames().empty());
  EXPECT_FALSE(map.LoadFromData(Container(2, records).substr(0, 20)));
  EXPECT_EQ(map.Count(), 0u);
}

TEST(EmbeddedResources, ByName) {
  EXPECT_TRUE(FindEmbeddedResource("VT100CharSet").has_value());
  EXPECT_TRUE(FindEmbeddedResource("VT100KeyMap").has_value());
  EXPECT_FALSE(FindEmbeddedResource("vt100keymap").has_value());
  EXPECT_FALSE(FindEmbeddedResource("").has_value());
}

}  // namespace
}  // namespace tovrik
