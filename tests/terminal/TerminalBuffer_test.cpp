/*
 * Pins down the exact behaviour of the cell storage and of the screen buffer built on it, mostly
 * by small tables of cases and, for the storage, by random operations checked against a plain
 * model. The array tests use zero-based rows and columns; the buffer tests drive the cursor, then
 * read cells back through 1-based rows in which 1 is the top of the screen and 0 and below are
 * scrollback. With the default 200 rows and 24 on screen, screen row 1 is storage index 176 and
 * the oldest line is row -175, which is where those constants come from. Each case builds its own
 * array or buffer, so no state passes from one test to the next.
 */
#include "terminal/TerminalBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace tovrik {
namespace {

// The characters of a 1-based absolute row, trailing blanks dropped.
std::string RowText(const TTerminalBuffer& b, int row) {
  const uint8_t* p = b.RowChars(row);
  // A row outside the buffer gives a marker of its own, so it can't be mistaken for a blank row,
  // which gives an empty string.
  if (!p) return "<none>";
  // One byte is read per character, so this suits the default buffer and not one created with
  // two-byte characters.
  std::string s(reinterpret_cast<const char*>(p), b.ColCount());
  // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Writes a label at the start of each screen row 1..RowCount ("r1", "r2", ...).
void LabelScreen(TTerminalBuffer& b) {
  // The cursor is left just after the last label, so callers that depend on its position move it
  // afterwards.
  for (int r = 1; r <= b.RowCount(); ++r) {
    b.GotoRowCol(r, 1);
    b.PlaceText("r" + std::to_string(r));
  }
}

// Stride is counted in items, with the row rounded up to a multiple of four bytes: 81 one-byte
// items take 84, while 81 two-byte items are 162 bytes, rounded to 164, which is 82 items. The
// unsupported item sizes 3 and 0 are taken as 1.
TEST(TerminalArray, StridesAndItemSizes) {
  struct TStride {
    int ItemSize, Cols, Stride, TakenSize;
  } cases[] = {{1, 80, 80, 1}, {1, 81, 84, 1}, {2, 81, 82, 2}, {2, 80, 80, 2},
               {4, 81, 81, 4}, {3, 81, 84, 1}, {0, 5, 8, 1}};
  for (const TStride& c : cases) {
    TTerminalArray a(c.ItemSize);
    EXPECT_EQ(a.GetItemPtr(0, 0), nullptr) << "no storage before sizing";
    a.ResizeArray(3, c.Cols);
    EXPECT_EQ(a.ItemSize(), c.TakenSize) << c.ItemSize;
    EXPECT_EQ(a.Stride(), c.Stride) << c.ItemSize << "/" << c.Cols;
    a.SetDefaultItem(0x12345678);
    // The default is cut to the item's width, keeping the low bytes: 0x12345678 is stored as 0x78
    // in one byte and as 0x5678 in two.
    EXPECT_EQ(a.DefaultItem(), c.TakenSize == 1 ? 0x78u : c.TakenSize == 2 ? 0x5678u : 0x12345678u);
  }
}

// Insert and delete within a row behave alike for every item size.
TEST(TerminalArray, InsertDeleteWriteEveryItemSize) {
  for (int size : {1, 2, 4}) {
    TTerminalArray a(size);
    a.ResizeArray(2, 6);
    const uint32_t items[] = {1, 2, 3, 4, 5, 6};
    for (int c = 0; c < 6; ++c) a.SetItem(0, c, items[c]);
    auto row = [&] {
      std::string s;
      for (int c = 0; c < 6; ++c) s += std::to_string(a.Item(0, c));
      return s;
    };
    // The arguments are count, row, column. Two blanks go in at column 4, so the 5 and 6 are
    // pushed off the end and do not move on to the next row.
    a.InsertItems(2, 0, 4);
    EXPECT_EQ(row(), "123400") << size;
    a.InsertItems(9, 0, 5);  // limited to the row
    EXPECT_EQ(row(), "123400") << size;
    // Columns 1 and 2 (the 2 and 3) go, the 4 closes up beside the 1, and the freed end is filled
    // with the default 0.
    a.DeleteItems(2, 0, 1);
    EXPECT_EQ(row(), "140000") << size;
    const uint8_t data[24] = {7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0};  // little-endian items
    // WriteItems takes the column before the row, the reverse of InsertItems and DeleteItems: here
    // 4 is the column and 0 the row. Each branch supplies the same values 7, 8, 9 in the layout of
    // its item size.
    if (size == 1) {
      const uint8_t bytes[] = {7, 8, 9};
      a.WriteItems(bytes, 3, 4, 0);  // only two fit
    } else if (size == 2) {
      const uint16_t words[] = {7, 8, 9};
      a.WriteItems(words, 3, 4, 0);
    } else {
      a.WriteItems(data, 3, 4, 0);
    }
    EXPECT_EQ(row(), "140078") << size;
    // Six four-byte items fill their stride with no padding, so a third item written past column 5
    // would show up at the start of this row.
    EXPECT_EQ(a.Item(1, 0), 0u) << "second row untouched";
  }
}

// ScrollRows against a plain model of rows, over random bands and counts, so that
// the row-origin rotation and the runs split at the storage end are all exercised.
TEST(TerminalArray, ScrollRowsMatchesModel) {
  const int rows = 7, cols = 3;
  TTerminalArray a(4);
  a.ResizeArray(rows, cols);
  std::vector<uint32_t> model(rows);
  uint32_t next = 1;
  // Each fill uses a new non-zero value, so a row that ends up in the wrong place, or that should
  // have been blanked to 0, is told apart from its neighbours.
  auto fillRow = [&](int r) {
    model[r] = next;
    for (int c = 0; c < cols; ++c) a.SetItem(r, c, next);
    ++next;
  };
  for (int r = 0; r < rows; ++r) fillRow(r);
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    // The two ends are drawn independently, so they often arrive reversed; the array has to order
    // them itself, as the model does below.
    int first = static_cast<int>(rng() % rows), last = static_cast<int>(rng() % rows);
    if (step % 3 == 0) first = 0, last = rows - 1;  // the rotating case
    // Counts run from -5 to 5. Positive moves content up, negative moves it down, and with seven
    // rows many counts exceed the height of the band.
    const int count = static_cast<int>(rng() % 11) - 5;
    a.ScrollRows(count, first, last);
    int lo = std::min(first, last), hi = std::max(first, last), band = hi - lo + 1;
    std::vector<uint32_t> old = model;
    // Row r takes the old content of row r + count, or 0 when that source lies outside the band.
    // For band 2..5 and count 2, row 2 gets old row 4, row 3 gets old row 5, and rows 4 and 5
    // become 0. Reading from a copy keeps rows already written from being used as sources.
    for (int r = lo; r <= hi; ++r) {
      const int src = r + count;
      model[r] = (count != 0 && (src < lo || src > hi)) ? 0 : old[src];
    }
    if (std::abs(count) >= band) std::fill(model.begin() + lo, model.begin() + hi + 1, 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) ASSERT_EQ(a.Item(r, c), model[r]) << "step " << step << " row " << r;
    // Scrolling keeps blanking rows, so without regular refills the array would soon be all zeros
    // and the comparison would prove nothing.
    if (step % 5 == 0) fillRow(static_cast<int>(rng() % rows));
  }
}

TEST(TerminalArray, ResizeIsBottomAligned) {
  TTerminalArray a(1);
  a.SetDefaultItem('.');
  // Sizing comes after the default is set, and Clear then gives the cells that default, so '.'
  // marks blanks throughout the test.
  a.ResizeArray(3, 4);
  a.Clear();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) a.SetItem(r, c, 'a' + r * 4 + c);
  a.ScrollRows(1, 0, 2);  // rotated storage must resize the same way
  // After the scroll the rows are "efgh", "ijkl", "....". Growing to four rows adds the new one at
  // the top and keeps the old rows against the bottom, while narrowing to two columns keeps the
  // left part.
  a.ResizeArray(4, 2);
  auto row = [&](int r) { return std::string(1, char(a.Item(r, 0))) + char(a.Item(r, 1)); };
  EXPECT_EQ(row(0), "..");
  EXPECT_EQ(row(1), "ef");
  EXPECT_EQ(row(2), "ij");
  EXPECT_EQ(row(3), "..");
  // A size with zero columns is refused as a whole: the row count stays 4 although 2 would be
  // valid by itself.
  a.ResizeArray(2, 0);  // ignored
  EXPECT_EQ(a.RowCount(), 4);
  a.ReplaceItems('.', '#');
  EXPECT_EQ(row(0), "##");
  EXPECT_EQ(row(1), "ef");
}

// A width change keeps the storage and refits rows only when they are next
// touched. Against a plain reallocating resize, over random edits, scrolls,
// fill values and widths (some rows go untouched through many widenings), every
// item reads the same.
TEST(TerminalArray, LazyWidthChangeMatchesReallocation) {
  for (int size : {1, 2, 4}) {
    const int rows = 9;
    TTerminalArray lazy(size), model(size);
    lazy.ResizeArray(rows, 80);
    model.ResizeArray(rows, 80);
    std::mt19937 rng(size);
    // Random values are drawn before the operation is passed in, so both arrays receive identical
    // arguments and the generator advances once.
    auto both = [&](auto op) { op(lazy); op(model); };
    auto same = [&](int r, int step) {
      for (int c = 0; c < model.ColCount(); ++c)
        ASSERT_EQ(lazy.Item(r, c), model.Item(r, c)) << "size " << size << " step " << step << " row " << r;
    };
    for (int step = 0; step < 20000; ++step) {
      // The column can be as high as 139, beyond the current width in many steps, so edits outside
      // the row must also have the same effect on both arrays.
      const int r = static_cast<int>(rng() % rows), c = static_cast<int>(rng() % 140);
      const uint32_t v = rng() % 1000;
      const int shift = static_cast<int>(v % 5) - 2;
      switch (rng() % 12) {
        case 0: case 1: case 2: both([&](TTerminalArray& a) { a.SetItem(r, c, v); }); break;
        // A default changed after a widening but before a row's next use must not show up in the
        // columns that the widening added: the model filled those at the time of the resize.
        case 3: both([&](TTerminalArray& a) { a.SetDefaultItem(v); }); break;
        case 4: both([&](TTerminalArray& a) { a.ScrollRows(shift, r, c % rows); }); break;
        case 5: both([&](TTerminalArray& a) { a.ClearItems(r, c % 20, c); }); break;
        case 6: both([&](TTerminalArray& a) { a.InsertItems(1 + v % 4, r, c); }); break;
        case 7: both([&](TTerminalArray& a) { a.DeleteItems(1 + v % 4, r, c); }); break;
        // Replacement concerns the whole array, so it is kept rare; otherwise few rows would stay
        // untouched across several width changes.
        case 8: if (rng() % 50 == 0) both([&](TTerminalArray& a) { a.ReplaceItems(v, v + 1); }); break;
        default: {
          // Mostly 80 and 132 as a host switches, now and then another width.
          const int w = rng() % 8 == 0 ? 2 + static_cast<int>(rng() % 150) : (rng() & 1 ? 80 : 132);
          lazy.SetColCount(w);
          // The model drops the cut columns at once, so after 132, 80, 132 the lazy array must
          // show fill in columns 80 to 131 and not the text it may still hold there.
          model.ResizeArray(rows, w);
          ASSERT_EQ(lazy.ColCount(), w);
          break;
        }
      }
      same(r, step);
      // The full comparison is made rarely because reading rows at every step would leave none of
      // them waiting through a series of width changes.
      if (step % 997 == 0)
        for (int row = 0; row < rows; ++row) same(row, step);
    }
    for (int row = 0; row < rows; ++row) same(row, -1);
  }
}

TEST(TerminalBuffer, Creation) {
  TTerminalBuffer b;
  EXPECT_EQ(b.SVRowCount(), 200);
  EXPECT_EQ(b.RowCount(), 24);
  EXPECT_EQ(b.ColCount(), 80);
  EXPECT_EQ(b.CursorRow(), 1);
  EXPECT_EQ(b.CursorCol(), 1);
  // 200 total rows less 24 on screen puts screen row 1 at index 176.
  EXPECT_EQ(b.CursorRowIndex(), 176);
  // Taking the flag also clears it, so the second call reports no movement. The invalid rectangle
  // below is taken in the same way, and starts as the whole screen.
  EXPECT_TRUE(b.TakeCursorMoved());
  EXPECT_FALSE(b.TakeCursorMoved());
  TInvalidRect r;
  ASSERT_TRUE(b.TakeInvalidRect(r));
  EXPECT_EQ(r.Left, 1);
  EXPECT_EQ(r.Top, 1);
  EXPECT_EQ(r.Right, 80);
  EXPECT_EQ(r.Bottom, 24);
  EXPECT_EQ(b.RowForeColors(1)[0], 0xC0C0C0u);
  EXPECT_EQ(b.RowBackColors(-175)[79], 0u);
  EXPECT_EQ(b.RowChars(-175)[0], ' ');
  // Rows run from -175 to 24; one step beyond either end gives a null pointer rather than a
  // clamped row.
  EXPECT_EQ(b.RowChars(-176), nullptr);
  EXPECT_EQ(b.RowChars(25), nullptr);
  for (int c : {1, 9, 17, 73}) EXPECT_TRUE(b.HasTabStop(c)) << c;
  EXPECT_FALSE(b.HasTabStop(2));

  TTerminalBuffer wide(true);
  EXPECT_EQ(wide.CharSize(), 2);
  wide.PlaceChar(0x2500);
  // The planes are indexed from zero by storage row, so the first screen cell is item (176, 0).
  // The value 0x2500 needs both bytes, so it would not survive a one-byte cell.
  EXPECT_EQ(wide.CharPlane().Item(176, 0), 0x2500u);
}

TEST(TerminalBuffer, WrapAtLastColumn) {
  for (bool autoWrap : {true, false}) {
    TTerminalBuffer b;
    b.SetAutoWrap(autoWrap);
    // These 80 characters exactly fill the row. The cursor rests on column 80 with a wrap pending,
    // in both modes; the next character decides what happens.
    b.PlaceText(std::string(79, 'a') + "b");
    EXPECT_EQ(b.CursorCol(), 80) << autoWrap;
    EXPECT_TRUE(b.WrapPending()) << autoWrap;
    // With auto wrap the pending wrap is carried out first and X starts row 2. Without it X
    // overwrites the b in column 80.
    b.PlaceChar('X');
    if (autoWrap) {
      EXPECT_EQ(RowText(b, 1), std::string(79, 'a') + "b");
      EXPECT_EQ(RowText(b, 2), "X");
      EXPECT_EQ(b.CursorRow(), 2);
      EXPECT_EQ(b.CursorCol(), 2);
    } else {
      EXPECT_EQ(RowText(b, 1), std::string(79, 'a') + "X");
      EXPECT_EQ(RowText(b, 2), "");
      EXPECT_EQ(b.CursorCol(), 80);
    }
  }
  // On the bottom row the wrap scrolls; a cursor move ends the pending wrap.
  TTerminalBuffer b;
  b.GotoRowCol(24, 80);
  b.PlaceChar('y');
  // The wrap from row 24 scrolls the screen, so the y is found on row 23 and the z starts the
  // fresh bottom row.
  b.PlaceChar('z');
  EXPECT_EQ(RowText(b, 23), std::string(79, ' ') + "y");
  EXPECT_EQ(RowText(b, 24), "z");
  b.GotoRowCol(24, 80);
  b.PlaceChar('1');
  b.GotoRowCol(24, 80);  // same position: still ends the pending wrap
  EXPECT_FALSE(b.WrapPending());
  b.PlaceChar('2');
  EXPECT_EQ(RowText(b, 24), "z" + std::string(78, ' ') + "2");
  // Without the delay the cursor wraps at once.
  b.SetWrapDelay(false);
  b.GotoRowCol(10, 80);
  b.PlaceChar('w');
  EXPECT_EQ(b.CursorRow(), 11);
  EXPECT_EQ(b.CursorCol(), 1);
}

// Without a region, a line feed on the bottom row scrolls the whole buffer: the oldest line is
// lost and r1 becomes scrollback row 0. With region 5..10 just those rows move, r5 is dropped
// instead of being kept, and the scrollback is untouched. Away from the bottom edge the cursor
// moves and nothing scrolls.
TEST(TerminalBuffer, LineFeedAtBottom) {
  struct TLf {
    const char* Name;
    int Top, Bottom;  // scroll region, 0 for none
    int CursorRow;
    // Pairs of 1-based row and expected text; rows not listed are not checked.
    std::vector<std::pair<int, std::string>> Rows;
    int HookCount, HookFirst, HookLast;
  } cases[] = {
      {"no region", 0, 0, 24, {{-175, ""}, {0, "r1"}, {1, "r2"}, {23, "r24"}, {24, ""}}, 1, -175, 24},
      {"region 5..10", 5, 10, 10, {{-175, "oldest"}, {0, ""}, {4, "r4"}, {5, "r6"}, {9, "r10"}, {10, ""}, {11, "r11"}}, 1, 5, 10},
      {"region, cursor mid-region", 5, 10, 7, {{5, "r5"}, {10, "r10"}}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TTerminalBuffer b;
    b.SetRow(-175);  // the oldest scrollback line
    b.PlaceText("oldest");
    LabelScreen(b);
    if (c.Top) b.SetScrollRegion(c.Top, c.Bottom);
    b.GotoRowCol(c.CursorRow, 3);
    int hooks = 0, first = 0, last = 0;
    // The hook is set after the buffer is filled, so it counts the scrolls of the line feed alone.
    // When none occurs, first and last keep their 0, as the table expects.
    b.ScrollHook = [&](int count, int f, int l) {
      ++hooks;
      EXPECT_EQ(count, 1);
      first = f;
      last = l;
    };
    b.LineFeed();
    for (const auto& [row, text] : c.Rows) EXPECT_EQ(RowText(b, row), text) << c.Name << " row " << row;
    EXPECT_EQ(hooks, c.HookCount) << c.Name;
    EXPECT_EQ(first, c.HookFirst) << c.Name;
    EXPECT_EQ(last, c.HookLast) << c.Name;
    EXPECT_EQ(b.CursorCol(), 3) << c.Name;
  }
  // New-line mode adds the carriage return.
  TTerminalBuffer b;
  b.SetNewLineMode(true);
  b.GotoRowCol(3, 7);
  b.LineFeed();
  EXPECT_EQ(b.CursorRow(), 4);
  EXPECT_EQ(b.CursorCol(), 1);
}

TEST(TerminalBuffer, EraseScreenKeepsScreenAsScrollback) {
  TTerminalBuffer b;
  b.tbSetRowCount(40);
  LabelScreen(b);
  b.GotoRowCol(17, 5);
  b.SetBackColor(0x800000);
  // The screen is scrolled out instead of being overwritten: row r moves to r - 40, so r1 lands on
  // row -39 and r40 on row 0. The cursor stays where it was.
  b.EraseScreen();
  for (int r = 1; r <= 40; ++r) {
    EXPECT_EQ(RowText(b, r - 40), "r" + std::to_string(r));
    EXPECT_EQ(RowText(b, r), "");
  }
  EXPECT_EQ(b.RowBackColors(40)[0], 0x800000u) << "blank cells take the current background";
  // Lines moved into the scrollback keep the colours they were written with; the new background
  // applies to the blanks alone.
  EXPECT_EQ(b.RowBackColors(0)[5], 0u);
  EXPECT_EQ(b.CursorRow(), 17);
  EXPECT_EQ(b.CursorCol(), 5);
}

// The digits sit in columns 71 to 80, against the right margin, so whatever an insert pushes out
// is lost: three blanks at column 72 leave "0   123456" without 7, 8 and 9. Counts beyond the end
// of the row are limited to it.
TEST(TerminalBuffer, InsertAndDeleteChars) {
  const std::string digits = "0123456789";
  struct TEdit {
    const char* Name;
    bool Insert;
    int Col, Count;
    std::string Expect;  // columns 71..80
  } cases[] = {
      {"insert 3 at 78", true, 78, 3, "0123456"},
      {"insert 3 at 72", true, 72, 3, "0   123456"},
      {"insert 100 at 71", true, 71, 100, ""},
      {"delete 3 at 72", false, 72, 3, "0456789"},
      {"delete 100 at 75", false, 75, 100, "0123"},
  };
  for (const TEdit& c : cases) {
    TTerminalBuffer b;
    b.GotoRowCol(1, 71);
    for (int i = 0; i < 10; ++i) {
      // Each digit gets a colour derived from its value, so the expected colour can be worked out
      // from the character found in a cell, wherever it has moved to.
      b.SetForeColor(0x100 + i);
      b.PlaceChar(digits[i]);
    }
    // Blanks take the current colour, so it is put back to the default before the edit; otherwise
    // they would carry the colour of the last digit.
    b.SetForeColor(0xC0C0C0);
    // Writing column 80 left a wrap pending, and this move ends it.
    b.GotoRowCol(1, c.Col);
    c.Insert ? b.InsertChars(c.Count) : b.DeleteChars(c.Count);
    std::string cols(reinterpret_cast<const char*>(b.RowChars(1)) + 70, 10);
    cols.erase(cols.find_last_not_of(' ') + 1);
    EXPECT_EQ(cols, c.Expect) << c.Name;
    const uint32_t* fg = b.RowForeColors(1);
    for (int col = 71; col <= 80; ++col) {
      const char ch = static_cast<char>(b.RowChars(1)[col - 1]);
      const uint32_t want = ch == ' ' ? 0xC0C0C0u : 0x100u + (ch - '0');
      EXPECT_EQ(fg[col - 1], want) << c.Name << " colour moves with column " << col;
    }
    EXPECT_EQ(b.CursorCol(), c.Col) << c.Name;
  }
}

// The cursor cell belongs to both directions: erasing to the end from column 5 keeps four
// characters, erasing from the beginning blanks five. Nothing shifts, so erasing two characters
// leaves a gap in columns 5 and 6.
TEST(TerminalBuffer, EraseOperations) {
  struct TErase {
    const char* Name;
    void (*Op)(TTerminalBuffer&);
    std::vector<std::string> Rows;  // rows 1..4 after erasing from row 2, column 5
    std::string LastRow;            // row 24
  } cases[] = {
      {"to EOL", [](TTerminalBuffer& b) { b.EraseToEOL(); }, {"xxxxxxxx", "xxxx", "xxxxxxxx", "xxxxxxxx"}, "xxxxxxxx"},
      {"from BOL", [](TTerminalBuffer& b) { b.EraseFromBOL(); }, {"xxxxxxxx", "     xxx", "xxxxxxxx", "xxxxxxxx"}, "xxxxxxxx"},
      {"line", [](TTerminalBuffer& b) { b.EraseLine(); }, {"xxxxxxxx", "", "xxxxxxxx", "xxxxxxxx"}, "xxxxxxxx"},
      {"to EOW", [](TTerminalBuffer& b) { b.EraseToEOW(); }, {"xxxxxxxx", "xxxx", "", ""}, ""},
      {"from BOW", [](TTerminalBuffer& b) { b.EraseFromBOW(); }, {"", "     xxx", "xxxxxxxx", "xxxxxxxx"}, "xxxxxxxx"},
      {"chars 2", [](TTerminalBuffer& b) { b.EraseChars(2); }, {"xxxxxxxx", "xxxx  xx", "xxxxxxxx", "xxxxxxxx"}, "xxxxxxxx"},
  };
  for (const TErase& c : cases) {
    TTerminalBuffer b;
    for (int r = 1; r <= 24; ++r) {
      b.GotoRowCol(r, 1);
      b.PlaceText("xxxxxxxx");
    }
    b.GotoRowCol(2, 5);
    c.Op(b);
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(RowText(b, r), c.Rows[r - 1]) << c.Name << " row " << r;
    EXPECT_EQ(RowText(b, 24), c.LastRow) << c.Name;
    EXPECT_EQ(b.CursorRow(), 2) << c.Name;
    EXPECT_EQ(b.CursorCol(), 5) << c.Name;
  }
}

TEST(TerminalBuffer, EraseCharsRunsOverRows) {
  TTerminalBuffer b;
  const std::string full(80, 'x');
  for (int r = 1; r <= 4; ++r) {
    b.GotoRowCol(r, 1);
    b.PlaceText(full);
  }
  b.GotoRowCol(1, 71);
  // The 100 cells are 10 at the end of row 1, the 80 of row 2 and the first 10 of row 3.
  b.EraseChars(100);
  EXPECT_EQ(RowText(b, 1), std::string(70, 'x'));
  EXPECT_EQ(RowText(b, 2), "");
  EXPECT_EQ(RowText(b, 3), std::string(10, ' ') + std::string(70, 'x'));
  EXPECT_EQ(RowText(b, 4), full);
  // It stops at the bottom of the work area.
  b.SetScrollRegion(1, 2);
  b.GotoRowCol(2, 1);
  // The region ends at row 2, so the huge count stops there and row 3 keeps its remaining text.
  b.EraseChars(1000000);
  EXPECT_EQ(RowText(b, 3), std::string(10, ' ') + std::string(70, 'x'));
}

// Lines move between the cursor row and the bottom of region 5..10. Deleting two at row 6 brings
// r8 to r10 up and blanks rows 9 and 10; inserting two there pushes r9 and r10 out. With the
// cursor outside the region neither operation does anything.
TEST(TerminalBuffer, LinesInAndOutOfRegion) {
  struct TLines {
    const char* Name;
    bool Insert;
    int Count, CursorRow;
    std::vector<std::string> Rows;  // rows 4..11
  } cases[] = {
      {"delete 2 at 6", false, 2, 6, {"r4", "r5", "r8", "r9", "r10", "", "", "r11"}},
      {"insert 2 at 6", true, 2, 6, {"r4", "r5", "", "", "r6", "r7", "r8", "r11"}},
      {"delete 99 at 5", false, 99, 5, {"r4", "", "", "", "", "", "", "r11"}},
      {"insert below region", true, 1, 11, {"r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11"}},
      {"delete above region", false, 1, 4, {"r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11"}},
  };
  for (const TLines& c : cases) {
    TTerminalBuffer b;
    LabelScreen(b);
    b.SetScrollRegion(5, 10);
    b.GotoRowCol(c.CursorRow, 1);
    c.Insert ? b.InsertLines(c.Count) : b.DeleteLines(c.Count);
    for (int r = 4; r <= 11; ++r) EXPECT_EQ(RowText(b, r), c.Rows[r - 4]) << c.Name << " row " << r;
  }
}

TEST(TerminalBuffer, ScrollRegionAndOriginMode) {
  TTerminalBuffer b;
  b.GotoRowCol(3, 3);
  // Clears the flag, so the check after the refused region proves that the cursor was left alone.
  b.TakeCursorMoved();
  // A region of a single row is not accepted.
  b.SetScrollRegion(5, 5);
  EXPECT_FALSE(b.UseScrollRegion());
  EXPECT_FALSE(b.TakeCursorMoved());
  b.SetScrollRegion(1, 24);  // no region in use: nothing moves
  EXPECT_FALSE(b.UseScrollRegion());
  EXPECT_EQ(b.CursorRow(), 3);

  // The ends are put in order, giving 5..10, and a newly set region sends the cursor to its top
  // left corner.
  b.SetScrollRegion(10, 5);  // reversed
  EXPECT_TRUE(b.UseScrollRegion());
  EXPECT_EQ(b.CursorRow(), 5);
  EXPECT_EQ(b.CursorCol(), 1);
  b.GotoRowCol(8, 8);
  b.SetScrollRegion(1, 24);  // whole screen: region off, cursor home
  EXPECT_FALSE(b.UseScrollRegion());
  EXPECT_EQ(b.CursorRow(), 1);
  EXPECT_EQ(b.CursorCol(), 1);

  b.SetScrollRegion(0, 99);  // clamped to 1..24: the whole screen
  EXPECT_FALSE(b.UseScrollRegion());

  b.SetScrollRegion(5, 10);
  b.SetAbsAddressing(false);
  struct TOrigin {
    // With relative addressing row 1 means the region's top, so 4 is added: 6 gives screen row 10.
    // The result is limited by the screen and not by the region: 1000 ends on screen row 24,
    // reported as 20, and 0 ends on row 4, just above the region.
    int SetRow, ScreenRow, ReportedRow;
  } cases[] = {{1, 5, 1}, {6, 10, 6}, {3, 7, 3}, {0, 4, 0}, {1000, 24, 20}};
  for (const TOrigin& c : cases) {
    b.SetRow(c.SetRow);
    EXPECT_EQ(b.CursorRowIndex() - 175, c.ScreenRow) << c.SetRow;
    EXPECT_EQ(b.CursorRow(), c.ReportedRow) << c.SetRow;
  }
  b.SetAbsAddressing(true);
  b.SetRow(-500);  // absolute rows reach into the scrollback, clamped to the buffer
  EXPECT_EQ(b.CursorRowIndex(), 0);
}

// The edges that matter are those of region 5..10, not of the screen. MoveRight and MoveLeft take
// a wrap flag and then a scroll flag: from (10, 80) a wrap with scrolling moves the region up and
// ends at (10, 1), while without scrolling the cursor stays put. Outside the region, as on row 20,
// a move down scrolls nothing.
TEST(TerminalBuffer, CursorMovesAtWorkAreaEdges) {
  struct TMove {
    const char* Name;
    int Row, Col;
    void (*Op)(TTerminalBuffer&);
    int WantRow, WantCol;
    // A value of 0 stands for a blank row, as after the region has scrolled down.
    int Row5Label;  // label on screen row 5 afterwards
  } cases[] = {
      {"up inside", 6, 1, [](TTerminalBuffer& x) { x.MoveUp(false); }, 5, 1, 5},
      {"up at top, no scroll", 5, 1, [](TTerminalBuffer& x) { x.MoveUp(false); }, 5, 1, 5},
      {"up at top, scroll", 5, 1, [](TTerminalBuffer& x) { x.MoveUp(true); }, 5, 1, 0},
      {"down at bottom, no scroll", 10, 4, [](TTerminalBuffer& x) { x.MoveDown(false); }, 10, 4, 5},
      {"right stops", 7, 80, [](TTerminalBuffer& x) { x.MoveRight(false, false); }, 7, 80, 5},
      {"right wraps", 7, 80, [](TTerminalBuffer& x) { x.MoveRight(true, false); }, 8, 1, 5},
      {"right wraps at bottom, scroll", 10, 80, [](TTerminalBuffer& x) { x.MoveRight(true, true); }, 10, 1, 6},
      {"right wraps at bottom, no scroll", 10, 80, [](TTerminalBuffer& x) { x.MoveRight(true, false); }, 10, 80, 5},
      {"left wraps", 7, 1, [](TTerminalBuffer& x) { x.MoveLeft(true, false); }, 6, 80, 5},
      {"left wraps at top, scroll", 5, 1, [](TTerminalBuffer& x) { x.MoveLeft(true, true); }, 5, 80, 0},
      {"below region moves down", 20, 1, [](TTerminalBuffer& x) { x.MoveDown(true); }, 21, 1, 5},
      {"backspace at left", 7, 1, [](TTerminalBuffer& x) { x.BackSpace(); }, 7, 1, 5},
      {"carriage return", 7, 40, [](TTerminalBuffer& x) { x.CarriageReturn(); }, 7, 1, 5},
      {"vertical tab to bottom", 6, 3, [](TTerminalBuffer& x) { x.VTabForward(); }, 10, 3, 5},
      {"vertical tab back to top", 8, 3, [](TTerminalBuffer& x) { x.VTabBack(); }, 5, 3, 5},
  };
  for (const TMove& c : cases) {
    TTerminalBuffer t;
    LabelScreen(t);
    t.SetScrollRegion(5, 10);
    t.GotoRowCol(c.Row, c.Col);
    c.Op(t);
    EXPECT_EQ(t.CursorRow(), c.WantRow) << c.Name;
    EXPECT_EQ(t.CursorCol(), c.WantCol) << c.Name;
    EXPECT_EQ(RowText(t, 5), c.Row5Label ? "r" + std::to_string(c.Row5Label) : "") << c.Name;
    // The rows on either side of the region show that no scroll reached beyond it.
    EXPECT_EQ(RowText(t, 4), "r4") << c.Name;
    EXPECT_EQ(RowText(t, 11), "r11") << c.Name;
  }
}

TEST(TerminalBuffer, TabStops) {
  TTerminalBuffer b;
  b.TabForward();
  EXPECT_EQ(b.CursorCol(), 9);
  b.SetCol(12);
  b.SetTabStop();
  b.SetCol(1);
  b.TabForward();
  b.TabForward();
  EXPECT_EQ(b.CursorCol(), 12);
  b.TabBack();
  EXPECT_EQ(b.CursorCol(), 9);
  // Removes the stop under the cursor, at column 9, so going back from column 11 passes it and
  // reaches column 1.
  b.ClearTabStop();
  b.SetCol(11);
  b.TabBack();
  EXPECT_EQ(b.CursorCol(), 1);
  b.ClearAllTabStops();
  // With no stops left a forward tab goes to the last column.
  b.TabForward();
  EXPECT_EQ(b.CursorCol(), 80);
  // TabBack keeps a pending wrap.
  b.PlaceChar('e');
  ASSERT_TRUE(b.WrapPending());
  b.TabBack();
  EXPECT_TRUE(b.WrapPending());
  // A reset brings back the regular stops and drops the one added at column 12.
  b.ResetBuffer();
  EXPECT_TRUE(b.HasTabStop(9));
  EXPECT_FALSE(b.HasTabStop(12));
}

TEST(TerminalBuffer, InvalidRectanglesMergeAndNotify) {
  TTerminalBuffer b;
  int requests = 0;
  b.NotifyWindow = [&] { ++requests; };
  TInvalidRect r;
  // A new buffer starts with the whole screen invalid. Taking that rectangle first lets the merges
  // below start from nothing.
  b.TakeInvalidRect(r);
  EXPECT_FALSE(b.HasInvalidRect());
  EXPECT_FALSE(b.TakeInvalidRect(r));
  b.GotoRowCol(3, 10);
  b.PlaceChar('a');
  b.GotoRowCol(7, 2);
  b.PlaceChar('b');
  // This call uses zero-based storage indices while the result is 1-based: column 70 becomes the
  // right edge 71, and row 5 becomes -170 because index 176 is screen row 1. The left and bottom
  // edges come from the 'b' at row 7, column 2.
  b.Invalidate(10, 70, 60, 5);  // reversed corners, scrollback rows
  ASSERT_TRUE(b.HasInvalidRect());
  // Three changes were merged but one request was made: the window is notified when a rectangle
  // first appears, and again only after it has been taken.
  EXPECT_EQ(requests, 1);
  ASSERT_TRUE(b.TakeInvalidRect(r));
  EXPECT_EQ(r.Left, 2);
  EXPECT_EQ(r.Top, 5 - 176 + 1);
  EXPECT_EQ(r.Right, 71);
  EXPECT_EQ(r.Bottom, 7);
  EXPECT_FALSE(b.TakeInvalidRect(r));
  b.PlaceChar('c');
  EXPECT_EQ(requests, 2);
  ASSERT_TRUE(b.TakeInvalidRect(r));
  EXPECT_EQ(r.Left, 3);
  EXPECT_EQ(r.Right, 3);
  EXPECT_EQ(r.Top, 7);
}

TEST(TerminalBuffer, CursorHookReportsOneBasedPosition) {
  TTerminalBuffer b;
  std::vector<std::pair<int, int>> calls;
  b.CursorHook = [&](int row, int col) { calls.emplace_back(row, col); };
  b.GotoRowCol(5, 6);
  b.GotoRowCol(5, 6);  // no change, no call
  b.PlaceChar('x');
  b.SetScrollRegion(3, 9);
  ASSERT_EQ(calls.size(), 4u);
  // A move that changes both coordinates is reported in two calls, row first, so the hook sees (5,
  // 1) before (5, 6). Homing the cursor by setting a region changes both as well but is reported
  // once.
  EXPECT_EQ(calls[0], std::make_pair(5, 1));
  EXPECT_EQ(calls[1], std::make_pair(5, 6));
  EXPECT_EQ(calls[2], std::make_pair(5, 7));
  EXPECT_EQ(calls[3], std::make_pair(3, 1));
  EXPECT_TRUE(b.TakeCursorMoved());
}

// The smallest size accepted is 2. A refused size must throw before anything changes, so sizes,
// text and cursor are all checked after the exception.
TEST(TerminalBuffer, SizeErrorsLeaveBufferUnchanged) {
  struct TSize {
    void (TTerminalBuffer::*Set)(int);
    const char* Message;
  } cases[] = {
      {&TTerminalBuffer::tbSetColCount, "TTerminalBuffer.tbSetColCount: new count too small"},
      {&TTerminalBuffer::tbSetRowCount, "TTerminalBuffer.tbSetRowCount: new count too small"},
      {&TTerminalBuffer::tbSetSVRowCount, "TTerminalBuffer.tbSetSVRowCount: new count too small"},
  };
  for (const TSize& c : cases) {
    for (int n : {1, 0, -3}) {
      TTerminalBuffer b;
      b.GotoRowCol(4, 4);
      b.PlaceText("kept");
      try {
        (b.*c.Set)(n);
        ADD_FAILURE() << c.Message << " not raised for " << n;
      } catch (const ETerminalBufferError& e) {
        EXPECT_STREQ(e.what(), c.Message);
      }
      EXPECT_EQ(b.ColCount(), 80);
      EXPECT_EQ(b.RowCount(), 24);
      EXPECT_EQ(b.SVRowCount(), 200);
      EXPECT_EQ(RowText(b, 4), "   kept");
      EXPECT_EQ(b.CursorCol(), 8);
    }
  }
  TTerminalBuffer b;
  // More screen rows than total rows is ignored without an exception; exactly as many is allowed
  // and leaves no scrollback.
  b.tbSetRowCount(201);
  EXPECT_EQ(b.RowCount(), 24);
  b.tbSetRowCount(200);
  EXPECT_EQ(b.RowCount(), 200);
}

TEST(TerminalBuffer, ResizingKeepsContent) {
  TTerminalBuffer b;
  LabelScreen(b);
  b.GotoRowCol(20, 50);
  // Changing the width keeps the text but sends the cursor home.
  b.tbSetColCount(132);
  EXPECT_EQ(b.ColCount(), 132);
  EXPECT_EQ(RowText(b, 20), "r20");
  EXPECT_EQ(b.CursorRow(), 1);
  EXPECT_EQ(b.CursorCol(), 1);
  EXPECT_TRUE(b.HasTabStop(73));
  EXPECT_FALSE(b.HasTabStop(81)) << "new columns have no stops";
  b.GotoRowCol(1, 132);
  b.PlaceChar('!');
  EXPECT_EQ(b.RowChars(1)[131], '!');

  // Fewer total rows drop the oldest scrollback lines; the screen stays put.
  b.GotoRowCol(12, 3);
  b.tbSetSVRowCount(30);
  EXPECT_EQ(b.SVRowCount(), 30);
  EXPECT_EQ(RowText(b, 24), "r24");
  EXPECT_EQ(RowText(b, 2), "r2");
  EXPECT_EQ(b.CursorRow(), 12);
  EXPECT_EQ(b.CursorCol(), 3);
  // 30 total rows less 24 on screen leave six scrollback rows, -5 to 0.
  EXPECT_NE(b.RowChars(-5), nullptr);
  EXPECT_EQ(b.RowChars(-6), nullptr);

  // Fewer screen rows: the screen is the last rows, the cursor raised into it.
  b.GotoRowCol(2, 1);
  // The screen becomes the last ten rows, r15 to r24, and the lines above it turn into scrollback.
  // The cursor was on r2, now above the screen, so it is raised to row 1.
  b.tbSetRowCount(10);
  EXPECT_EQ(RowText(b, 1), "r15");
  EXPECT_EQ(RowText(b, 0), "r14");
  EXPECT_EQ(b.CursorRow(), 1);

  // Total rows below the screen rows shrink the screen too.
  b.tbSetSVRowCount(4);
  EXPECT_EQ(b.RowCount(), 4);
  EXPECT_EQ(RowText(b, 1), "r21");
  EXPECT_EQ(RowText(b, 4), "r24");
}

TEST(TerminalBuffer, RenditionAndReset) {
  TTerminalBuffer b;
  b.SetCharAttrs(tcaBold | tcaUnderline);
  b.SetForeColor(0x0000FF);
  b.SetBackColor(0x00FF00);
  b.SetCharSet(tcsLineDraw);
  b.PlaceChar('q');
  EXPECT_EQ(b.RowAttrs(1)[0], tcaBold | tcaUnderline);
  EXPECT_EQ(b.RowForeColors(1)[0], 0x0000FFu);
  EXPECT_EQ(b.RowCharSets(1)[0], tcsLineDraw);
  b.EraseLine();  // blanks take the current rendition
  EXPECT_EQ(b.RowChars(1)[0], ' ');
  EXPECT_EQ(b.RowBackColors(1)[0], 0x00FF00u);
  EXPECT_EQ(b.RowAttrs(1)[5], tcaBold | tcaUnderline);

  // Erasing fills with the default character, so a changed default gives a full test pattern. It
  // is restored afterwards, or later blanks would be E as well.
  b.SetDefaultChar('E');
  b.EraseScreen();
  EXPECT_EQ(RowText(b, 3), std::string(80, 'E'));
  b.SetDefaultChar(' ');

  // A new default foreground replaces the old one in every cell.
  b.SetForeColor(0xC0C0C0);
  b.GotoRowCol(2, 1);
  b.PlaceText("ab");
  // Cells are matched by colour value, in the scrollback too. The current colour equals the old
  // default, so it follows the change.
  b.SetDefaultForeColor(0xFFFFFF);
  EXPECT_EQ(b.RowForeColors(2)[0], 0xFFFFFFu);
  EXPECT_EQ(b.RowForeColors(-100)[0], 0xFFFFFFu);
  EXPECT_EQ(b.ForeColor(), 0xFFFFFFu);

  b.SetAutoWrap(false);
  b.SetInsertMode(true);
  b.SetNewLineMode(true);
  b.SetAbsAddressing(false);
  b.SetScrollRegion(3, 8);
  b.ResetBuffer();
  EXPECT_EQ(b.CharAttrs(), 0);
  // The reset returns to the default foreground set above, not to the one the buffer was created
  // with.
  EXPECT_EQ(b.ForeColor(), 0xFFFFFFu);
  EXPECT_EQ(b.BackColor(), 0u);
  EXPECT_EQ(b.CharSet(), tcsUSASCII);
  EXPECT_TRUE(b.AutoWrap());
  EXPECT_TRUE(b.AbsAddressing());
  EXPECT_FALSE(b.InsertMode());
  EXPECT_FALSE(b.NewLineMode());
  EXPECT_FALSE(b.UseScrollRegion());
  EXPECT_EQ(b.CursorRow(), 1);
  EXPECT_EQ(b.CursorCol(), 1);
  EXPECT_EQ(RowText(b, 2), "");
  EXPECT_EQ(RowText(b, -100), "");
  // The reset blanks must not carry the green background that was current before it, so the
  // colours have to be restored before the cells are cleared.
  EXPECT_EQ(b.RowBackColors(2)[0], 0u);
}

TEST(TerminalBuffer, InsertModeShiftsRow) {
  TTerminalBuffer b;
  b.PlaceText("world");
  b.SetCol(1);
  b.SetInsertMode(true);
  // Each of the three characters moves the rest of the row one column to the right before it is
  // stored.
  b.PlaceText("hi ");
  EXPECT_EQ(RowText(b, 1), "hi world");
  EXPECT_EQ(b.CursorCol(), 4);
}

TEST(TerminalBuffer, EraseAllClearsScrollback) {
  TTerminalBuffer b;
  LabelScreen(b);
  // Moves the first set of labels into the scrollback, so that with the second set both parts of
  // the buffer hold text to be erased.
  b.EraseScreen();
  LabelScreen(b);
  b.EraseAll();
  for (int r = -175; r <= 24; ++r) ASSERT_EQ(RowText(b, r), "") << r;
  // Unlike EraseScreen, which leaves the cursor in place, EraseAll sends it home.
  EXPECT_EQ(b.CursorRow(), 1);
  EXPECT_EQ(b.CursorCol(), 1);
}

}  // namespace
}  // namespace tovrik
