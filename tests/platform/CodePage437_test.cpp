#include "platform/CodePage437.h"

#include <gtest/gtest.h>

namespace tovrik {

TEST(CodePage437, TextConversion) {
  EXPECT_EQ(Cp437ToUtf8("ABC\r\n"), "ABC\r\n");
  EXPECT_EQ(Cp437ToUtf8("\x80\x81\xE1"), "\u00C7\u00FC\u00DF");
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
  EXPECT_EQ(Cp437ToUtf8("\xFF"), "\u00A0");
}

TEST(CodePage437, BackFromUtf8) {
  // Every byte of the upper half comes back from its character.
  std::string upper;
  for (int b = 0x80; b <= 0xFF; ++b) upper += static_cast<char>(b);
  std::size_t replaced = 0;
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(upper), replaced), upper);
  EXPECT_EQ(replaced, 0u);

  struct Case {
    const char* utf8;
    const char* cp437;
    std::size_t replaced;
  } cases[] = {
      {"ABC\r\n\x1b[0m\x01", "ABC\r\n\x1b[0m\x01", 0},  // ASCII and control bytes as they are
      {"Caf\u00E9 \u2554\u2550", "Caf\x82 \xC9\xCD", 0},
      {"\u20AC \u00E3 \U0001F600", "? ? ?", 3},  // euro, a-tilde, emoji: no byte
      {"\u263A\u2022\u25D9", "???", 3},          // glyphs of 01, 07, 0A stay out of the text
      {"a\x81" "b\xE2\x94", "a?b??", 3},           // malformed: a "?" per byte
  };
  for (const Case& c : cases) {
    std::size_t n = 0;
    EXPECT_EQ(Utf8ToCp437(c.utf8, n), c.cp437) << c.utf8;
    EXPECT_EQ(n, c.replaced) << c.utf8;
  }
}

TEST(CodePage437, Glyphs) {
  EXPECT_EQ(Cp437Glyph(0x01), U'\u263A');
  EXPECT_EQ(Cp437Glyph(0x7F), U'\u2302');
  EXPECT_EQ(Cp437Glyph('A'), U'A');
  EXPECT_EQ(Cp437Glyph(0xDB), U'\u2588');
}

TEST(CodePage437, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\u00FC\u2554\U0001F600"));
  EXPECT_FALSE(IsValidUtf8("\x81"));          // lone continuation byte
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE2\x94"));      // truncated
}

}  // namespace tovrik
