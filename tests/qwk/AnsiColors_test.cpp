// The colour sequences: the table by PC colour index, the reader's six picks, and
// what the emulator makes of them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "qwk/AnsiColors.h"
#include "terminal/TerminalRender.h"

namespace tovrik {
namespace {

TEST(AnsiColor, SequencesByIndex) {
  struct Case {
    int f, b;
    const char* params;
  } cases[] = {
      {0, 0, "0;30;40"},       {1, 4, "0;34;41"},     {4, 0, "0;31;40"},       {6, 3, "0;33;46"},
      {7, 7, "0;37;47"},       {9, 0, "0;1;34;40"},   {13, 0, "0;1;35;40"},    {15, 2, "0;1;37;42"},
      {16, 1, "0;5;30;44"},    {22, 5, "0;5;33;45"},  {24, 6, "0;1;5;30;43"},  {31, 7, "0;1;5;37;47"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiColor(c.f, c.b), std::string("\x1b[") + c.params + "m") << c.f << "," << c.b;
  }
  // The longest sequence is 14 characters.
  EXPECT_EQ(AnsiColor(31, 7).size(), 14u);
  EXPECT_THROW(AnsiColor(32, 0), std::out_of_range);
  EXPECT_THROW(AnsiColor(-1, 0), std::out_of_range);
  EXPECT_THROW(AnsiColor(0, 8), std::out_of_range);
}

TEST(AnsiColor, ReaderPicksAreTheirIndices) {
  EXPECT_EQ(ColorPrompt, AnsiColor(4, 0));
  EXPECT_EQ(ColorNormal, AnsiColor(7, 0));
  EXPECT_EQ(ColorLabel, AnsiColor(9, 0));
  EXPECT_EQ(ColorValue, AnsiColor(11, 0));
  EXPECT_EQ(ColorHighlight, AnsiColor(12, 0));
  EXPECT_EQ(ColorPager, AnsiColor(13, 0));
}

// Through the emulator each pick paints its colour: bold brightens the text.
TEST(AnsiColor, PicksPaintTheirColours) {
  TScreenRenderer screen;
  screen.Feed(ColorPrompt + "P" + ColorNormal + "N" + ColorLabel + "L" + ColorValue + "V" + ColorHighlight + "H" +
              ColorPager + "M");
  const std::string row = screen.Cells().substr(0, screen.Cells().find('\n'));
  // code:text:fill:attrs per cell
  EXPECT_EQ(row.substr(0, row.find(" 32:")),
            "80:800000:000000:00 78:C0C0C0:000000:00 76:8080FF:000000:01 86:80FFFF:000000:01 "
            "72:FF8080:000000:01 77:FF80FF:000000:01");
}

}  // namespace
}  // namespace tovrik
