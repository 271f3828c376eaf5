#include <gtest/gtest.h>

#include "terminal/TerminalEmulator.h"

namespace tovrik {
namespace {

// Red sits in the lowest byte: navy (0, 0, 128) is 0x800000.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

struct TRecordingCanvas : TTerminalCanvas {
  void DrawRun(const TPaintRun& run) override { Runs.push_back(run); }
  std::vector<TPaintRun> Runs;
};

class PaintTest : public ::testing::Test {
 protected:
  // The tests feed bytes above 127 as characters and expect their first text on row 1.
  void SetUp() override {
    emu.DisplayUpperASCII = true;
    emu.Buffer().SetRow(1);
  }
  void Feed(std::string_view bytes) { emu.ConsumeBlock(bytes, csPort); }
  std::vector<TPaintRun> Row(int row, int first = 1, int last = 80) {
    std::vector<TPaintRun> runs;
    emu.PaintRow(row, first, last, runs);
    return runs;
  }

  TVT100Emulator emu;
};

TEST(PaintColors, ReverseInvisibleAndBold) {
  const uint32_t navy = Rgb(0, 0, 128), silver = Rgb(192, 192, 192), bright = Rgb(128, 128, 255);
  // Bold adds 128 to each channel of the text colour and does so before any swap, so bold with
  // reverse puts the bright colour in the fill. Reverse, selection and reverse screen each swap
  // the two colours, and two of them cancel out. Invisible comes last and gives the text the final
  // fill colour.
  struct {
    uint8_t attrs;
    bool reverseScreen;
    uint32_t text, fill;
  } cases[] = {
      {0, false, navy, silver},
      {tcaBold, false, bright, silver},
      {tcaBold | tcaReverse, false, silver, bright},
      {tcaReverse, true, navy, silver},  // reverse XOR reverse screen
      {tcaSelected, false, silver, navy},
      {tcaSelected | tcaReverse, false, navy, silver},
      {tcaSelected, true, navy, silver},
      {tcaInvisible, false, silver, silver},
      {tcaInvisible | tcaBold, false, silver, silver},  // invisible wins over bold
      {tcaInvisible | tcaReverse, false, navy, navy},
  };
  for (const auto& c : cases) {
    uint32_t text = 0, fill = 0;
    PaintColors(c.attrs, navy, silver, c.reverseScreen, text, fill);
    EXPECT_EQ(text, c.text) << int(c.attrs) << " " << c.reverseScreen;
    EXPECT_EQ(fill, c.fill) << int(c.attrs) << " " << c.reverseScreen;
  }
  uint32_t text = 0, fill = 0;
  // 200 + 128 is cut to 255, 100 + 128 gives 228 and 127 + 128 just reaches 255.
  PaintColors(tcaBold, Rgb(200, 100, 127), 0, false, text, fill);
  EXPECT_EQ(text, Rgb(255, 228, 255));  // each channel limited to 255
}

TEST_F(PaintTest, RunsSplitByRenditionAndFont) {
  // The columns are A 1, B 2, line-drawing "lq" 3 and 4, byte 196 and "x" 5 and 6, "u" 7. The
  // third and fourth runs have the same colours and are kept apart by their character set, while a
  // change of font within one set only starts a new piece.
  Feed("\x1b[1;34;47mA\x1b[7mB\x1b[0m\x1b(0lq\x1b(B\xC4x\x1b[4;9mu");
  auto runs = Row(1, 1, 7);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].FirstCol, 1);
  EXPECT_EQ(runs[0].TextColor, Rgb(128, 128, 255));
  EXPECT_EQ(runs[0].FillColor, Rgb(192, 192, 192));
  EXPECT_EQ(runs[1].TextColor, Rgb(192, 192, 192));
  EXPECT_EQ(runs[1].FillColor, Rgb(128, 128, 255));
  // Line drawing: one piece in the "Terminal" font.
  EXPECT_EQ(runs[2].FirstCol, 3);
  EXPECT_EQ(runs[2].LastCol, 4);
  ASSERT_EQ(runs[2].Pieces.size(), 1u);
  EXPECT_EQ(runs[2].Pieces[0].Font, "Terminal");
  EXPECT_EQ(runs[2].Pieces[0].Glyphs, "\xDA\xC4");
  // US ASCII 196 is drawn from "Terminal", "x" from the terminal's own font.
  ASSERT_EQ(runs[3].Pieces.size(), 2u);
  EXPECT_EQ(runs[3].Pieces[0].Font, "Terminal");
  EXPECT_EQ(runs[3].Pieces[0].Glyphs, "\xC4");
  EXPECT_EQ(runs[3].Pieces[1].Font, "<Default>");
  // Piece columns count from the start of the screen row, not of the run, which begins at 5.
  EXPECT_EQ(runs[3].Pieces[1].FirstCol, 6);
  EXPECT_TRUE(runs[4].Underline);
  EXPECT_FALSE(runs[4].Strikethrough);  // SGR 9 is not an attribute here
  EXPECT_EQ(runs[4].FirstCol, 7);
  EXPECT_EQ(runs[4].LastCol, 7);
  EXPECT_EQ(Row(1, 1, 8).size(), 6u);  // the blank after "u" is not underlined
}

TEST_F(PaintTest, InvisibleAndSelectedCells) {
  Feed("\x1b[8mhid\x1b[0mok");
  auto runs = Row(1, 1, 5);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].TextColor, runs[0].FillColor);
  EXPECT_EQ(runs[0].Pieces[0].Glyphs, "hid");  // the glyphs are still there
  // The attribute array counts from 0, so index 3 is column 4, the "o".
  emu.Buffer().RowAttrs(1)[3] |= tcaSelected;
  runs = Row(1, 4, 4);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].TextColor, kTerminalBlack);
  EXPECT_EQ(runs[0].FillColor, kTerminalSilver);
}

TEST_F(PaintTest, DoubleSizeRows) {
  Feed("\x1b#6wide\r\n\x1b#3top\r\n\x1b#4bot");
  auto wide = Row(1);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].LastCol, 40);  // first half of the columns only
  EXPECT_EQ(wide[0].LineAttr, laDoubleWidth);
  auto bottom = Row(3);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom[0].Row, 3);
  // The lower half of a double-height pair takes its text from the row above, so row 3 paints
  // "top" and its own "bot" stays unseen.
  EXPECT_EQ(bottom[0].SourceRow, 2);
  EXPECT_EQ(bottom[0].Pieces[0].Glyphs.substr(0, 3), "top");
  EXPECT_TRUE(Row(1, 41, 80).empty());
}

TEST_F(PaintTest, BlinkRunsRebuiltAfterEachBlock) {
  Feed("ab\x1b[5mcd\x1b[0me\x1b[5mf\x1b[0m\r\n\x1b[5mg");
  // The fields are row, first column and last column. The plain "e" in column 5 parts the blinking
  // cells of row 1 into two entries.
  EXPECT_EQ(emu.BlinkRuns, (std::vector<TBlinkRun>{{1, 3, 4}, {1, 6, 6}, {2, 1, 1}}));
  EXPECT_TRUE(emu.HasBlinkingCells());

  TRecordingCanvas hidden, shown;
  // The hidden phase draws the runs as well, with the text in the fill colour, which wipes the
  // glyphs off the screen.
  emu.BlinkRedraw(hidden, false);
  ASSERT_EQ(hidden.Runs.size(), 3u);
  for (const auto& r : hidden.Runs) EXPECT_EQ(r.TextColor, r.FillColor);
  emu.BlinkRedraw(shown, true);
  EXPECT_EQ(shown.Runs[0].TextColor, kTerminalSilver);
  EXPECT_EQ(shown.Runs[0].FirstCol, 3);
  EXPECT_EQ(shown.Runs[0].LastCol, 4);

  // Blink is still on from the "g", so it is switched off before the clear. The "y" in column 80
  // checks a run that ends at the edge of the row.
  Feed("\x1b[0m\x1b[2J\x1b[1;20H\x1b[5mx\x1b[1;80Hy\x1b[2;9Hz\x1b[0m");
  EXPECT_EQ(emu.BlinkRuns, (std::vector<TBlinkRun>{{1, 20, 20}, {1, 80, 80}, {2, 9, 9}}));
  Feed("\x1b[2J");
  EXPECT_TRUE(emu.BlinkRuns.empty());
  EXPECT_FALSE(emu.HasBlinkingCells());
}

TEST_F(PaintTest, PaintChangesAndFullRepaint) {
  TRecordingCanvas first;
  emu.PaintChanges(first);  // the whole screen is invalid at creation
  EXPECT_FALSE(emu.Buffer().HasInvalidRect());
  // Reading has a side effect: a true answer is given once, so the caller has to act on it.
  emu.NeedsPaint();  // takes the cursor-moved flag
  EXPECT_FALSE(emu.NeedsPaint());

  Feed("\x1b[3;5Hxy");
  EXPECT_TRUE(emu.NeedsPaint());
  TRecordingCanvas changes;
  emu.PaintChanges(changes);
  ASSERT_FALSE(changes.Runs.empty());
  EXPECT_EQ(changes.Runs.front().Row, 3);
  EXPECT_EQ(changes.Runs.front().FirstCol, 5);
  EXPECT_EQ(changes.Runs.back().LastCol, 6);

  // Reverse screen changes the colours of cells that were not written to, so the next PaintChanges
  // has to go from the first row to the last, and it leaves FullRepaint false.
  Feed("\x1b[?5h");
  EXPECT_TRUE(emu.NeedsPaint());
  TRecordingCanvas full;
  emu.PaintChanges(full);
  EXPECT_FALSE(emu.FullRepaint);
  EXPECT_EQ(full.Runs.front().Row, 1);
  EXPECT_EQ(full.Runs.back().Row, emu.Buffer().RowCount());
  EXPECT_EQ(full.Runs.front().TextColor, kTerminalBlack);  // reverse screen
  TRecordingCanvas none;
  emu.PaintChanges(none);
  EXPECT_TRUE(none.Runs.empty());

  TRecordingCanvas clip;
  // The rectangle is left, top, right, bottom with both ends included. PaintClip draws it although
  // nothing is invalid any more.
  emu.PaintClip(clip, {2, 3, 4, 4});
  ASSERT_EQ(clip.Runs.size(), 2u);
  EXPECT_EQ(clip.Runs[0].Row, 3);
  EXPECT_EQ(clip.Runs[0].FirstCol, 2);
  EXPECT_EQ(clip.Runs[0].LastCol, 4);
  EXPECT_EQ(clip.Runs[1].Row, 4);
}

TEST_F(PaintTest, FontNamesForTheWindow) {
  // The fixture loads no map; the emulator comes with one.
  EXPECT_EQ(emu.CharSetMap().FontNames(), (std::vector<std::string>{"<Default>", "Terminal"}));
}

}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

// UTF-8 input: ASCII cells go through the character-set map as before, the
// others come as code-point pieces; a wide character cut by the painted columns
// is painted whole; copying gives the code points.
TEST_F(PaintTest, CodePointCellsPaintAndCopy) {
  emu.SetUtf8(true);
  ASSERT_EQ(emu.Buffer().CharSize(), 4);
  Feed("ab\xD0\x96\xE4\xB8\xAD\x1b(0q");  // a b Ж 中 and a line-drawing q
  auto runs = Row(1, 1, 6);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].Pieces[0].Glyphs, "ab");
  ASSERT_EQ(runs[1].Pieces.size(), 1u);
  EXPECT_EQ(runs[1].Pieces[0].Chars, (std::u32string{U'Ж', U'中', static_cast<char32_t>(kWideCharTail)}));
  EXPECT_EQ(runs[1].Pieces[0].FirstCol, 3);
  EXPECT_EQ(runs[2].CharSet, tcsLineDraw);
  EXPECT_EQ(runs[2].Pieces[0].Glyphs, "\xC4");  // through the map, as in code page 437

  // Only the second half of 中 changed: both halves are painted.
  runs = Row(1, 5, 5);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].FirstCol, 4);
  EXPECT_EQ(runs[0].LastCol, 5);

  EXPECT_EQ(CellsText(emu.Buffer(), 1, 1, 6), "abЖ中q");
  EXPECT_EQ(CellsText(emu.Buffer(), 1, 5, 5), "");  // a second half alone is nothing

  // Back to code page 437: the cells keep what one byte holds.
  emu.SetUtf8(false);
  EXPECT_EQ(emu.Buffer().CharSize(), 1);
  EXPECT_EQ(CellsText(emu.Buffer(), 1, 1, 6), "ab?? q");  // 中 is "?", its second half blank
}

}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

// The program's own text switches to UTF-8 and back for what follows; the cells
// stay code points, so code page 437 text after it shows its characters. Data
// from the host reads the same bytes as always.
TEST_F(PaintTest, ProgramTextSelectsUtf8AndBack) {
  emu.ConsumeBlock("\xC4" "\x1b%G\xE4\xB8\xAD\xC3\xA9\x1b%@\xC4\xE9", csWriteChar);
  EXPECT_FALSE(emu.Utf8());
  EXPECT_EQ(CellsText(emu.Buffer(), 1, 1, 6), "─中é─Θ");
  emu.ConsumeBlock("\r\n\x1b%GA", csPort);
  EXPECT_EQ(CellsText(emu.Buffer(), 2, 1, 2), "GA");  // ESC % is dropped and G shown, as before
  EXPECT_FALSE(emu.Utf8());
}

}  // namespace
}  // namespace tovrik
