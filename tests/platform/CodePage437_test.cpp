#include "platform/CodePage437.h"

#include <gtest/gtest.h>

namespace tovrik {

TEST(CodePage437, TextConversion) {
  EXPECT_EQ(Cp437ToUtf8("ABC\r\n"), "ABC\r\n");
  EXPECT_EQ(Cp437ToUtf8("\x80\x81\xE1"), "\u00C7\u00FC\u00DF");
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
  EXPECT_EQ(Cp437ToUtf8("\xFF"), "\u00A0");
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
