// Laying a line of terminal text out on rows of the reader's screen.
#include <gtest/gtest.h>

#include "qwk/ScreenRows.h"

namespace tovrik {
namespace {

using Rows = std::vector<std::string>;

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(ScreenRows, ColumnsLeaveOutEscapesAndControls) {
  struct Case {
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\x1b[1;31mred\x1b[0m", 3},
      {"\x1b" "7saved\x1b" "8", 5},   // ESC 7 and ESC 8
      {"\x1b(Bx", 1},                 // a character-set choice
      {"a\tb", 9},                    // the tab runs to column 8
      {"1234567\tb", 9},
      {"12345678\tb", 17},
      {"\x82t\xe9", 3},               // code page 437 letters take a column each
      {std::string("a\0b\x07", 4), 2},
      {"cut off \x1b[1;3", 8},        // an escape sequence the line ends inside
  };
  for (const auto& c : cases) EXPECT_EQ(TextColumns(c.text), c.columns) << c.text;
}

TEST(ScreenRows, LinesThatFitStayWhole) {
  for (const std::string& line : {std::string(), Repeat('x', 79), "\x1b[1m" + Repeat('x', 79) + "\x1b[0m", Repeat(' ', 79)}) {
    EXPECT_EQ(WrapToRows(line), Rows{line});
  }
}

TEST(ScreenRows, LongLinesBreakAtTheLastBlankThatFits) {
  const std::string word9 = "abcdefgh ";  // nine columns with its blank
  std::string para;
  for (int i = 0; i < 30; ++i) para += word9;  // 270 columns
  const std::vector<std::string> rows = WrapToRows(para);
  // Eight words and the blank after them make 72 columns; the ninth would end in
  // column 80. Each row ends with a word; the last keeps the line's own end.
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i], para.substr(0, 9 * 8 - 1)) << i;
  EXPECT_EQ(rows[3], para.substr(0, 9 * 6));

  struct Case {
    const char* what;
    std::string line;
    Rows rows;
  } cases[] = {
      {"a blank in column 80 breaks there", Repeat('a', 79) + " " + "next", {Repeat('a', 79), "next"}},
      {"a blank in column 81 is too late", Repeat('a', 40) + " " + Repeat('b', 39) + " next",
       {Repeat('a', 40), Repeat('b', 39) + " next"}},
      {"a word longer than the row is cut at column 79", Repeat('w', 200),
       {Repeat('w', 79), Repeat('w', 79), Repeat('w', 42)}},
      {"a word after indentation is cut, the indentation kept", "   " + Repeat('w', 90),
       {"   " + Repeat('w', 76), Repeat('w', 14)}},
      {"a run of blanks at the break is dropped", Repeat('a', 70) + Repeat(' ', 20) + "tail",
       {Repeat('a', 70), "tail"}},
      {"trailing fill leaves no row of blanks", "end" + Repeat(' ', 125), {"end"}},
      {"a line of blanks only is cut", Repeat(' ', 100), {Repeat(' ', 79)}},
      {"an 80-column line is too long", Repeat('a', 75) + " abcd", {Repeat('a', 75), "abcd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapToRows(c.line), c.rows) << c.what;
}

TEST(ScreenRows, EscapeSequencesAreNeverSplitNorLost) {
  // Colours before the break stay on their row; one among the dropped blanks
  // moves to the next row; one in the fill after the last word joins the last row.
  const std::string red = "\x1b[0;1;31m", reset = "\x1b[0m";
  const std::string line = red + Repeat('a', 75) + reset + " " + red + " " + "second" + Repeat(' ', 80) + reset;
  EXPECT_EQ(WrapToRows(line), (Rows{red + Repeat('a', 75) + reset, red + "second" + reset}));
  // A sequence is not counted: 79 letters with colours between them fit.
  std::string colourful;
  for (int i = 0; i < 79; ++i) colourful += "\x1b[3" + std::to_string(i % 8) + "m" + "x";
  EXPECT_EQ(WrapToRows(colourful), Rows{colourful});
  // Tabs count to their stop and break like blanks.
  const std::string tabs = Repeat('a', 76) + "\tbb";
  EXPECT_EQ(WrapToRows(tabs), (Rows{Repeat('a', 76), "bb"}));
}

}  // namespace
}  // namespace tovrik
