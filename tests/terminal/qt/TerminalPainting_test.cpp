// What the terminal window paints, checked on the pixels of a grabbed window.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "terminal/qt/TerminalTestSupport.h"

namespace tovrik {
namespace {

using test::PixelAt;
using test::RunQueued;

// Colours are packed with red in the lowest byte and blue in the highest, so 0x800000 is (0, 0,
// 128), a dark blue, and not a dark red.
constexpr uint32_t kSilver = 0xC0C0C0, kBlack = 0, kDarkBlue = 0x800000;
constexpr uint32_t kBrightBlue = 0xFF8080;  // (128, 128, 255)

// Emulator is declared before Term because members are destroyed in reverse order: the window goes
// first, so the pointer given to SetEmulator stays valid for as long as the window lives.
struct TPainting : ::testing::Test {
  TVT100Emulator Emulator;
  TTerminal Term;
  TPainting() {
    Emulator.DisplayUpperASCII = true;
    Term.SetEmulator(&Emulator);
    test::FitScreen(Term);
  }
  // The screen, cursor and rendition carry over from one call to the next within a test, which is
  // why callers begin with ESC [H or a reset when they need a known start. The picture is taken
  // after RunQueued, so that work queued by the text is done by then.
  QImage Show(std::string_view bytes) {
    Term.InjectText(bytes);
    RunQueued();
    return Term.grab().toImage();
  }
  // Pixels of the cell that have the colour.
  int Count(const QImage& image, int row, int col, uint32_t color) {
    const QRect cell = Term.CellRect(row, col);
    int n = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, so the loops need <=
    // to take in the whole cell. A cell of one colour then counts exactly width * height.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) n += PixelAt(image, x, y) == color;
    return n;
  }
  // Pixel rows (horizontal) or columns of the area that are the colour from one
  // side to the other without a break.
  static int WholeLines(const QImage& image, const QRect& area, bool horizontal, uint32_t color) {
    // With horizontal set, i goes down the pixel rows and j along each one; otherwise i goes
    // across the columns and j down. One pixel of another colour ends the inner loop and drops
    // that line, so a stroke one pixel thick counts 1 and a double stroke counts 2.
    int n = 0;
    const int lines = horizontal ? area.height() : area.width(), length = horizontal ? area.width() : area.height();
    for (int i = 0; i < lines; ++i) {
      bool whole = true;
      for (int j = 0; j < length && whole; ++j)
        whole = horizontal ? PixelAt(image, area.left() + j, area.top() + i) == color
                           : PixelAt(image, area.left() + i, area.top() + j) == color;
      n += whole;
    }
    return n;
  }
  // The union of the first and last cell's rectangles also covers what lies between them, so a gap
  // at any cell border in the range breaks the row.
  int FullRows(const QImage& image, int row, int first, int last, uint32_t color) {
    return WholeLines(image, Term.CellRect(row, first) | Term.CellRect(row, last), true, color);
  }
  // The fixed column comes first here and the range is of rows, the other way round from FullRows.
  int FullColumns(const QImage& image, int col, int first, int last, uint32_t color) {
    return WholeLines(image, Term.CellRect(first, col) | Term.CellRect(last, col), false, color);
  }
};

TEST_F(TPainting, BoldBlueOnWhiteAndItsReverse) {
  struct Case {
    const char* Bytes;
    uint32_t Text, Fill;
  } cases[] = {
      {"\x1b[1;34;47mH", kBrightBlue, kSilver},
      {"\x1b[1;34;47;7mH", kSilver, kBrightBlue},
  };
  for (const Case& c : cases) {
    // Both cases write to the same cell of the same window, so the cursor goes home and the
    // rendition is reset first; otherwise the attributes of the first case would still be set in
    // the second.
    const QImage image = Show(std::string("\x1b[H\x1b[0m") + c.Bytes);
    const QRect cell = Term.CellRect(1, 1);
    // The cell's corner pixel stands for the fill, as the strokes of "H" do not reach it. The text
    // colour is checked by a loose count because the number of glyph pixels depends on the font.
    EXPECT_EQ(PixelAt(image, cell.left(), cell.top()), c.Fill) << c.Bytes;
    EXPECT_GT(Count(image, 1, 1, c.Text), 4) << c.Bytes;
    EXPECT_EQ(Count(image, 1, 2, kBlack), cell.width() * cell.height()) << "the next cell keeps the default";
  }
}

TEST_F(TPainting, ClearingWithABlueBackgroundPaintsTheWholeScreenDarkBlue) {
  const QImage image = Show("some text\r\n\x1b[44m\x1b[2J");
  // The whole client area is compared, not just the cells, so a strip beside or below them in
  // another colour would fail too. This relies on the fixture having fitted the window to the
  // screen.
  const QRect client = Term.ClientArea();
  int other = 0;
  for (int y = client.top(); y <= client.bottom(); ++y)
    for (int x = client.left(); x <= client.right(); ++x) other += PixelAt(image, x, y) != kDarkBlue;
  EXPECT_EQ(other, 0);
}

TEST_F(TPainting, LineCharactersJoinIntoUnbrokenLinesAcrossCells) {
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Plain;  // the window's own emulator
    int Lines;
  } cases[] = {
      {"code page 437 196", std::string(80, '\xc4'), false, 1},
      {"line-drawing q", "\x1b(0" + std::string(80, 'q'), false, 1},
      {"code page 437 205", std::string(80, '\xcd'), false, 2},
      {"plain emulator 196", std::string(80, '\xc4'), true, 1},
  };
  for (const Case& c : cases) {
    Term.SetEmulator(c.Plain ? nullptr : &Emulator);
    // ESC ( B selects US ASCII again, since the line-drawing case leaves its set selected for the
    // case after it. The 80 characters fill row 1 from its first column to its last.
    const QImage image = Show((c.Plain ? "\r" : "\x1b[H\x1b(B") + c.Bytes);
    EXPECT_EQ(FullRows(image, 1, 1, 80, kSilver), c.Lines) << c.Name;
  }
  // The last case left the window on its own emulator, so the test's emulator is put back before
  // the vertical lines are drawn.
  Term.SetEmulator(&Emulator);
  const QImage single = Show("\x1b[H\xb3\r\n\xb3\r\n\xb3");
  EXPECT_EQ(FullColumns(single, 1, 1, 3, kSilver), 1);
  const QImage twin = Show("\x1b[H\xba\r\n\xba\r\n\xba");
  EXPECT_EQ(FullColumns(twin, 1, 1, 3, kSilver), 2);
}

TEST_F(TPainting, BoxCornersMeetTheirLines) {
  // A double box three cells wide: its top and left edges are each two unbroken lines.
  const QImage image = Show("\x1b[H\xc9\xcd\xbb\r\n\xba \xba\r\n\xc8\xcd\xbc");
  const QRect corner = Term.CellRect(1, 1), edge = Term.CellRect(1, 2);
  int joined = 0;  // pixel rows of the top edge that run on from the corner cell
  // A pixel row counts when it is silver on both sides of the border between the two cells: the
  // corner's last column and the edge's first. Two such rows mean both strokes of the double line
  // carry on.
  for (int y = corner.top(); y <= corner.bottom(); ++y)
    joined += PixelAt(image, corner.right(), y) == kSilver && PixelAt(image, edge.left(), y) == kSilver;
  EXPECT_EQ(joined, 2);
  EXPECT_EQ(FullRows(image, 1, 2, 2, kSilver), 2);
  EXPECT_EQ(FullColumns(image, 1, 2, 2, kSilver), 2);
}

TEST_F(TPainting, BlocksFillTheirPartOfTheCell) {
  const QImage image = Show("\x1b[H\xdb\xdf\xdc");
  const QRect cell = Term.CellRect(1, 1);
  const int all = cell.width() * cell.height();
  EXPECT_EQ(Count(image, 1, 1, kSilver), all);
  // The division rounds down, and the lower half block takes the remainder: in a cell 15 pixels
  // high the upper block has 7 rows and the lower one 8, so the two together make a full cell.
  EXPECT_EQ(Count(image, 1, 2, kSilver), cell.width() * (cell.height() / 2));
  EXPECT_EQ(Count(image, 1, 3, kSilver), all - cell.width() * (cell.height() / 2));
}

TEST_F(TPainting, UnderlineStrikethroughAndDoubleSizeRows) {
  Show("\x1b[4mH\x1b[0m ");
  Emulator.Buffer().SetCharAttrs(tcaStrikethrough);  // no VT100 sequence sets it
  QImage image = Show("H\x1b[0m");
  const QRect cell = Term.CellRect(1, 1);
  for (int x = cell.left(); x <= cell.right(); ++x)
    EXPECT_EQ(PixelAt(image, x, cell.bottom() - 1), kSilver) << "underline";
  EXPECT_GE(FullRows(image, 1, 3, 3, kSilver), 1) << "strikethrough";

  // Double width: each character fills two cells; double height likewise.
  image = Show("\x1b[2J\x1b[H\x1b#6\x1b[44m  \x1b[0m\r\n\x1b#3\x1b[44m \x1b[0m\r\n\x1b#4\x1b[44m ");
  const int area = cell.width() * cell.height();
  for (int row = 1; row <= 3; ++row) {
    // Row 1 has two blue blanks at double width, hence 4 cells. Rows 2 and 3 hold one blank each,
    // as the top and bottom halves of double-height lines, hence 2. The cell after them must stay
    // black.
    const int wide = row == 1 ? 4 : 2;
    for (int col = 1; col <= wide; ++col) EXPECT_EQ(Count(image, row, col, kDarkBlue), area) << row << "," << col;
    EXPECT_EQ(Count(image, row, wide + 1, kBlack), area) << row;
  }
}

TEST_F(TPainting, BlinkingTextHidesAndShowsOnTheTimer) {
  Show("\x1b[5mH");
  auto visible = [&] { return Count(Term.grab().toImage(), 1, 1, kSilver) > 0; };
  ASSERT_TRUE(visible());
  for (int tick = 1; tick <= 12; ++tick) {
    Term.TimerTick();
    // Text stays visible for ticks 1 to 5, is hidden from 6 to 11 and comes back at 12. TimerTick
    // is called directly, so the test need not wait for the time to pass.
    const bool shown = tick < 6 || tick >= 12;
    EXPECT_EQ(visible(), shown) << "tick " << tick;
  }
  // Bytes without blink are never hidden.
  Show("\x1b[0mX");
  EXPECT_GT(Count(Term.grab().toImage(), 1, 2, kSilver), 0);
}

TEST_F(TPainting, SelectedCellsShowReversedAndCopyTheirText) {
  QImage image = Show("Hello w\xc4rld");
  // The arguments are row and column of one end, then row and column of the other. Columns 1 to 8
  // end with the line character, so column 9 must keep its black fill.
  Term.Select(1, 1, 1, 8);
  image = Term.grab().toImage();
  const QRect first = Term.CellRect(1, 1), after = Term.CellRect(1, 9);
  EXPECT_EQ(PixelAt(image, first.left(), first.top()), kSilver);
  EXPECT_EQ(PixelAt(image, after.left(), after.top()), kBlack);
  EXPECT_EQ(Term.SelectedText(), "Hello w\u2500\n");
  Term.CopyToClipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("Hello w\u2500\n"));

  // Across rows: the first row to its end, the last row from its start.
  Term.Select(2, 3, 1, 80);
  // The ends are given in reverse here, (2, 3) before (1, 80), and are put in order: one blank
  // from column 80 of row 1, then three from columns 1 to 3 of row 2. Blanks at the end of a row
  // are kept, and each row ends with a newline.
  EXPECT_EQ(Term.SelectedText(), " \n   \n");
  Term.ClearSelection();
  image = Term.grab().toImage();
  EXPECT_EQ(PixelAt(image, first.left(), first.top()), kBlack);
  EXPECT_FALSE(Term.HasSelection());
}

// UTF-8 input: a wide character is drawn over its two cells (from a fallback font,
// the terminal's font has no CJK glyphs), Cyrillic from the terminal's font, and
// U+2500 joins like the code page 437 line; copying gives the characters.
TEST_F(TPainting, Utf8CharactersFillTheirCellsAndCopyAsTheyAre) {
  Emulator.SetUtf8(true);
  // Injected text is the program's own, code page 437 until it selects UTF-8.
  QImage image =
      Show(std::string(TVT100Emulator::kSelectUtf8) + "\xE4\xB8\xAD\xD0\x96\xE2\x94\x80\xE2\x94\x80");  // 中 Ж ─ ─
  EXPECT_GT(Count(image, 1, 1, kSilver), 0);
  EXPECT_GT(Count(image, 1, 2, kSilver), 0);  // the second half of 中
  EXPECT_GT(Count(image, 1, 3, kSilver), 0);
  EXPECT_EQ(Count(image, 1, 6, kSilver), 0);
  EXPECT_GE(FullRows(image, 1, 4, 5, kSilver), 1);
  Term.Select(1, 1, 1, 6);
  // Six cells give five characters before the newline: the wide one takes two cells but is copied
  // once, and the last cell is a blank.
  EXPECT_EQ(Term.SelectedText(), "中Ж── \n");
}

TEST_F(TPainting, TheCaretShowsAtTheCursorOnlyWhileTheWindowHasTheFocus) {
  Term.show();
  Term.activateWindow();
  // Focus depends on the window being active, so the test stops here if the window system does not
  // activate it, instead of failing later on a missing caret.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Term));
  Term.setFocus();
  ASSERT_TRUE(Term.hasFocus());
  // The cursor is put on an empty cell, so its pixels are black and inverting them gives pure
  // white, a colour not confused with silver text.
  Show("\x1b[2;3H");
  const QRect cell = Term.CellRect(2, 3);
  const int all = cell.width() * cell.height();
  struct Case {
    TCursorType Type;
    int Inverted;  // black cell pixels turned white
  } cases[] = {{ctBlock, all}, {ctUnderline, 2 * cell.width()}, {ctNone, 0}};
  for (const Case& c : cases) {
    Term.SetCursorType(c.Type);
    EXPECT_EQ(Count(Term.grab().toImage(), 2, 3, 0xFFFFFF), c.Inverted) << int(c.Type);
  }
  // The loop ended with ctNone, which shows nothing in any case. With the block set again, a count
  // of 0 can only come from the lost focus.
  Term.SetCursorType(ctBlock);
  Term.clearFocus();
  EXPECT_EQ(Count(Term.grab().toImage(), 2, 3, 0xFFFFFF), 0);
}

TEST_F(TPainting, CellSizeFollowsTheFontAndTheRestOfTheWindowHasTheWindowColour) {
  const QFontMetrics metrics(TerminalFont());
  EXPECT_EQ(Term.CellHeight(), metrics.height() + metrics.leading());
  EXPECT_GE(Term.CellWidth(), metrics.horizontalAdvance('M'));
  const int height = Term.CellHeight();
  QFont bigger = Term.font();
  bigger.setPixelSize(24);
  Term.setFont(bigger);
  EXPECT_GT(Term.CellHeight(), height);

  Term.setFont(TerminalFont());
  Term.SetColor(0x0000FF);
  // The columns keep their width, so 20 more pixels leave a strip at the right that no cell
  // covers. The pixel tested near the right edge lies in it and must have the window's colour.
  Term.resize(Term.width() + 20, Term.height());
  const QImage image = Show("x");
  const QRect client = Term.ClientArea();
  EXPECT_EQ(PixelAt(image, client.right() - 2, client.top() + 2), 0x0000FFu);
  EXPECT_EQ(PixelAt(image, client.left(), client.top() + 2), kBlack) << "cells keep their own colour";
}

// Cells that follow the window: the 40 x 80 screen of the main window at its
// design size, then larger, then with 132 columns.
TEST_F(TPainting, CellsThatFollowTheWindowGrowInWholePixelsAndStillJoin) {
  Term.SetRows(40);
  Term.resize(661, 495);
  Term.show();  // a hidden window hears of its new size only when shown
  Term.SetCursorType(ctNone);  // no caret over the cells looked at
  RunQueued();
  const QSize design(Term.CellWidth(), Term.CellHeight());
  Term.SetFitCellsToWindow(true);
  EXPECT_EQ(QSize(Term.CellWidth(), Term.CellHeight()), design) << "the design's size keeps its cells";
  EXPECT_EQ(Term.CellFont(), Term.font());

  // The order of the cases matters: the 132-column case is compared with the one before it, which
  // has the same window size and 80 columns. The last case goes back to the first size and must
  // give the design's cells again, so nothing may build up over the resizes.
  struct Case {
    QSize Window;
    int Columns;
    bool Larger;
  } cases[] = {{{1467, 800}, 80, true}, {{1000, 700}, 80, true}, {{1000, 700}, 132, false}, {{661, 495}, 80, false}};
  QSize previous = design;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Window.width()) + "x" + std::to_string(c.Window.height()) + ", " +
                 std::to_string(c.Columns) + " columns");
    Show(c.Columns == 132 ? "\x1b[?3h" : "\x1b[?3l");
    ASSERT_EQ(Term.Columns(), c.Columns);
    Term.resize(c.Window);
    RunQueued();
    const QSize cell(Term.CellWidth(), Term.CellHeight());
    // Larger is false for the 132-column case as well, so that case needs its own branch;
    // otherwise it would be held to the design's size.
    if (c.Larger) {
      EXPECT_GT(cell.width(), design.width());
      EXPECT_GT(cell.height(), design.height());
    } else if (c.Columns == 132) {
      EXPECT_LT(cell.width(), previous.width()) << "wider screen, smaller cells";
    } else {
      EXPECT_EQ(cell, design);
    }
    previous = cell;
    const QFontMetrics metrics(Term.CellFont());
    // The cell must match the metrics of the font in use after the resize, so the font has to
    // change with the cell and not just be spaced out in it.
    EXPECT_EQ(cell.height(), metrics.height() + metrics.leading()) << "the font fits the cell";
    EXPECT_EQ(Term.FullyVisibleCols(), c.Columns);
    EXPECT_EQ(Term.FullyVisibleRows(), 40);
    EXPECT_TRUE(Term.HorizontalScrollBar()->isHidden());
    EXPECT_TRUE(Term.VerticalScrollBar()->isHidden());

    // The string is as long as the screen is wide, so the line crosses every cell border in row 1.
    // Cell sizes rounded unevenly would show up as a gap.
    const QImage single = Show("\x1b[H" + std::string(c.Columns, '\xc4'));
    EXPECT_EQ(FullRows(single, 1, 1, c.Columns, kSilver), 1);
    const QImage twin = Show("\x1b[H" + std::string(c.Columns, '\xcd'));
    EXPECT_EQ(FullRows(twin, 1, 1, c.Columns, kSilver), 2);
    const QImage bar = Show("\x1b[H\xb3\r\n\xb3\r\n\xb3");
    EXPECT_EQ(FullColumns(bar, 1, 1, 3, kSilver), 1);
  }
}

}  // namespace
}  // namespace tovrik
