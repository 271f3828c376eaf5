/*
 * Tests the plain emulator, which knows no escape sequences, together with a site and a port.
 * Received bytes go through ConsumeBlock into the buffer; typed ones go through TranslateChar to
 * an in-memory port and, with half-duplex echo, to the screen as well. Painting goes to a canvas
 * that keeps the runs for comparison.
 */
#include "terminal/TtyEmulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrik {
namespace {

struct TBellSite : TTerminalSite {
  int Bells = 0;
  void Bell() override { ++Bells; }
};

struct TTty : ::testing::Test {
  TTTYEmulator Tty;
  TBellSite Site;
  TMemoryTerminalPort Port;
  TTty() {
    Site.Port = &Port;
    Tty.SetTerminal(&Site);
  }
  std::string Row(int row) {
    const uint8_t* chars = Tty.Buffer().RowChars(row);
    std::string text(reinterpret_cast<const char*>(chars), static_cast<size_t>(Tty.Buffer().ColCount()));
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the result is an empty
    // string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST_F(TTty, PlacesPrintableBytesMovesOnFormatControlsAndIgnoresTheRest) {
  // ESC leaves no mark, so "[1m" appears as text. The tab moves from column 2 to 9, and the
  // backspace returns there after the Y, so Z replaces it and the cursor ends in column 10. The
  // length 19 takes in the literal's closing zero byte, one more ignored control.
  Tty.ConsumeBlock(std::string_view("ab\x01\x1b[1mc\x7f\xc4\r\nX\tY\bZ\x07", 19));
  EXPECT_EQ(Row(1), std::string("ab[1mc\x7f\xc4"));
  EXPECT_EQ(Row(2), "X       Z");
  EXPECT_EQ(Site.Bells, 1);
  EXPECT_EQ(Tty.Buffer().CursorRow(), 2);
  EXPECT_EQ(Tty.Buffer().CursorCol(), 10);
}

TEST_F(TTty, TypedBackspaceGoesOutAsDelAndHalfDuplexEchoes) {
  for (uint8_t ch : {uint8_t('a'), uint8_t(8), uint8_t(13)}) Tty.TranslateChar(ch);
  // Take empties the port, so the later check sees just the "q".
  EXPECT_EQ(Port.Take(), "a\x7f\r");
  EXPECT_EQ(Row(1), "");
  Site.HalfDuplexEcho = true;
  uint8_t ch = 'q';
  Tty.TranslateChar(ch);
  EXPECT_EQ(Port.Take(), "q");
  EXPECT_EQ(Row(1), "q");
}

struct TRecorder : TTerminalCanvas {
  std::vector<TPaintRun> Runs;
  void DrawRun(const TPaintRun& run) override { Runs.push_back(run); }
};

TEST_F(TTty, PaintsRunsOfOneRenditionWithTheUpperHalfFromTheTerminalFont) {
  Tty.Buffer().SetDefaultBackColor(0x112233);
  Tty.Buffer().SetDefaultForeColor(0x445566);
  // The literal is split so that "c" is not read as part of the hex escape; it lands in column 5,
  // index 4 of the attributes.
  Tty.ConsumeBlock("ab\xc4\xb3" "c");
  Tty.Buffer().RowAttrs(1)[4] |= tcaSelected;
  TRecorder canvas;
  Tty.PaintClip(canvas, {1, 1, 6, 1});
  ASSERT_EQ(canvas.Runs.size(), 3u);
  const TPaintRun& plain = canvas.Runs[0];
  EXPECT_EQ(plain.FirstCol, 1);
  EXPECT_EQ(plain.LastCol, 4);
  EXPECT_EQ(plain.TextColor, 0x445566u);
  EXPECT_EQ(plain.FillColor, 0x112233u);
  ASSERT_EQ(plain.Pieces.size(), 2u);
  EXPECT_EQ(plain.Pieces[0].Font, "<Default>");
  EXPECT_EQ(plain.Pieces[0].Glyphs, "ab");
  EXPECT_EQ(plain.Pieces[1].Font, "Terminal");
  EXPECT_EQ(plain.Pieces[1].Glyphs, "\xc4\xb3");
  EXPECT_EQ(plain.Pieces[1].FirstCol, 3);
  const TPaintRun& selected = canvas.Runs[1];
  EXPECT_EQ(selected.FirstCol, 5);
  EXPECT_EQ(selected.TextColor, 0x112233u) << "selected cells show reversed";
  EXPECT_EQ(selected.FillColor, 0x445566u);
  EXPECT_EQ(canvas.Runs[2].FirstCol, 6);
  EXPECT_EQ(canvas.Runs[2].LastCol, 6) << "clipped to the requested columns";
}

TEST_F(TTty, PaintChangesPaintsTheChangedCellsOnce) {
  TRecorder first;
  Tty.PaintChanges(first);  // the fresh screen
  Tty.ConsumeBlock("\r\n\r\n  xy");
  TRecorder canvas;
  ASSERT_TRUE(Tty.NeedsPaint());
  Tty.PaintChanges(canvas);
  ASSERT_FALSE(canvas.Runs.empty());
  for (const TPaintRun& run : canvas.Runs) {
    EXPECT_EQ(run.Row, 3);
    // A run may include blanks around "xy", but it has to cover both of their columns, 3 and 4.
    EXPECT_LE(run.FirstCol, 3);
    EXPECT_GE(run.LastCol, 4);
  }
  TRecorder again;
  Tty.PaintChanges(again);
  EXPECT_TRUE(again.Runs.empty());
}

}  // namespace
}  // namespace tovrik
