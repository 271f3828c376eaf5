// Painting support of the VT100 emulator: the runs of cells a row is drawn in,
// with their colours and font pieces, and the list of blinking cells.
#include <algorithm>
#include <cstring>

#include "platform/CodePage437.h"
#include "terminal/TerminalEmulator.h"

namespace tovrik {

namespace {

// Adds 128 to each of the three low bytes, capped at 255, and drops the top byte: 0x00C04010
// becomes 0x00FFC090.
uint32_t Brighten(uint32_t color) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t channel = std::min<uint32_t>(((color >> shift) & 0xFF) + 128, 255);
    out |= channel << shift;
  }
  return out;
}

}  // namespace

void PaintColors(uint8_t attrs, uint32_t fore, uint32_t back, bool reverseScreen, uint32_t& text,
                 uint32_t& fill) {
  // A reversed cell on a reversed screen comes out normal, and selection flips the result once
  // more, so selected text stands out either way.
  bool reversed = ((attrs & tcaReverse) != 0) != reverseScreen;
  if (attrs & tcaSelected) reversed = !reversed;
  text = reversed ? back : fore;
  fill = reversed ? fore : back;
  if (attrs & tcaInvisible)
    text = fill;
  else if (attrs & tcaBold)
    (reversed ? fill : text) = Brighten(reversed ? fill : text);
}

void AppendPaintRuns(const TTerminalBuffer& buffer, int row, int source, uint8_t lineAttr, int firstCol,
                     int lastCol, bool reverseScreen,
                     const std::function<void(const std::string& text, TPaintRun& run)>& pieces,
                     std::vector<TPaintRun>& runs) {
  const uint8_t* chars = buffer.RowChars(source);
  const uint8_t* sets = buffer.RowCharSets(source);
  const uint8_t* attrs = buffer.RowAttrs(source);
  const uint32_t* fores = buffer.RowForeColors(source);
  const uint32_t* backs = buffer.RowBackColors(source);
  if (firstCol > lastCol || !chars || !sets || !attrs || !fores || !backs) return;
  const size_t charSize = static_cast<size_t>(buffer.CharSize());
  const bool codePoints = charSize == 4;
  auto codeAt = [chars](int c) {
    uint32_t v;
    std::memcpy(&v, chars + static_cast<size_t>(c) * 4, sizeof v);
    return v;
  };
  if (codePoints) {
    // A wide character is drawn whole or not at all.
    if (firstCol > 1 && codeAt(firstCol - 1) == kWideCharTail) --firstCol;
    if (lastCol < buffer.ColCount() && codeAt(lastCol) == kWideCharTail) ++lastCol;
  }

  std::string text;
  for (int start = firstCol - 1; start < lastCol;) {
    int end = start + 1;
    // In code-point cells ASCII and the rest go to runs of their own.
    const bool ascii = !codePoints || codeAt(start) < 0x80;
    while (end < lastCol && fores[end] == fores[start] && backs[end] == backs[start] &&
           attrs[end] == attrs[start] && sets[end] == sets[start] &&
           (!codePoints || (codeAt(end) < 0x80) == ascii))
      ++end;

    TPaintRun run;
    run.Row = row;
    run.SourceRow = source;
    run.FirstCol = start + 1;
    run.LastCol = end;
    run.Attrs = attrs[start];
    run.CharSet = sets[start];
    run.LineAttr = lineAttr;
    run.Underline = (run.Attrs & tcaUnderline) != 0;
    run.Strikethrough = (run.Attrs & tcaStrikethrough) != 0;
    PaintColors(run.Attrs, fores[start], backs[start], reverseScreen, run.TextColor, run.FillColor);

    if (ascii) {
      // Two-byte cells are shown by their low byte: the maps cover one byte.
      text.clear();
      for (int c = start; c < end; ++c) text += static_cast<char>(chars[static_cast<size_t>(c) * charSize]);
      pieces(text, run);
    } else {
      TPaintPiece piece{std::string(kDefaultFontName), {}, start + 1, {}};
      for (int c = start; c < end; ++c) piece.Chars += static_cast<char32_t>(codeAt(c));
      run.Pieces.push_back(std::move(piece));
    }
    runs.push_back(std::move(run));
    start = end;
  }
}

std::string CellsText(const TTerminalBuffer& buffer, int r, int firstCol, int lastCol) {
  std::string text;
  const uint8_t* chars = buffer.RowChars(r);
  if (!chars) return text;
  const size_t size = static_cast<size_t>(buffer.CharSize());
  firstCol = std::max(firstCol, 1);
  lastCol = std::min(lastCol, buffer.ColCount());
  for (int c = firstCol; c <= lastCol; ++c) {
    const uint8_t* cell = chars + static_cast<size_t>(c - 1) * size;
    if (size == 4) {
      uint32_t v;
      std::memcpy(&v, cell, sizeof v);
      if (v != kWideCharTail) AppendUtf8(text, static_cast<char32_t>(v));
    } else {
      AppendUtf8(text, Cp437Glyph(*cell));  // the low byte, as the painter shows it
    }
  }
  return text;
}

void TVT100Emulator::PaintRow(int row, int firstCol, int lastCol, std::vector<TPaintRun>& runs) {
  SyncLineAttrs();
  const uint8_t lineAttr = LineAttr(row);
  const int source = lineAttr == laDoubleHeightBottom ? row - 1 : row;
  // Cells of double-width and double-height rows are twice as wide: only the
  // first half of the columns fits.
  const int cols = buffer_.ColCount();
  const int visible = lineAttr == laNormal ? cols : std::max(cols / 2, 1);
  AppendPaintRuns(buffer_, row, source, lineAttr, std::max(firstCol, 1), std::min(lastCol, visible), ReverseScreen,
                  [this](const std::string& text, TPaintRun& run) {
                    std::string font, glyphs;
                    charSetMap_.SplitIntoRuns(CharSetName(run.CharSet), text);
                    int col = run.FirstCol;
                    while (charSetMap_.NextRun(font, glyphs)) {
                      const int width = static_cast<int>(glyphs.size());
                      run.Pieces.push_back({font, glyphs, col, {}});
                      col += width;
                    }
                  },
                  runs);
}

void TVT100Emulator::PaintRows(TTerminalCanvas& canvas, int top, int bottom, int left, int right) {
  // A double-height bottom half shows the row above it, so it follows its changes.
  if (LineAttr(bottom + 1) == laDoubleHeightBottom) ++bottom;
  runs_.clear();
  for (int row = top; row <= bottom; ++row) PaintRow(row, left, right, runs_);
  for (const TPaintRun& run : runs_) canvas.DrawRun(run);
}

// A full repaint also takes the pending rectangles, otherwise the next call would paint those
// cells again. With neither pending, nothing is drawn.
void TVT100Emulator::PaintChanges(TTerminalCanvas& canvas) {
  TInvalidRect rect;
  if (FullRepaint) {
    FullRepaint = false;
    buffer_.TakeInvalidRect(rect);  // merges and drops every rectangle
    PaintRows(canvas, 1, buffer_.RowCount(), 1, buffer_.ColCount());
  } else if (buffer_.TakeInvalidRect(rect)) {
    PaintRows(canvas, rect.Top, rect.Bottom, rect.Left, rect.Right);
  }
}

void TVT100Emulator::PaintClip(TTerminalCanvas& canvas, const TCellRect& clip) {
  PaintRows(canvas, clip.Top, clip.Bottom, clip.Left, clip.Right);
}

// Draws from the list RebuildBlinkRuns left, so that list must match the present rows. Hiding
// changes only the collected runs; the buffer keeps its colours for the next visible phase.
void TVT100Emulator::BlinkRedraw(TTerminalCanvas& canvas, bool visible) {
  runs_.clear();
  for (const TBlinkRun& blink : BlinkRuns) PaintRow(blink.Row, blink.FirstCol, blink.LastCol, runs_);
  for (TPaintRun& run : runs_) {
    if (!visible) run.TextColor = run.FillColor;  // hidden: only the cells' fill shows
    canvas.DrawRun(run);
  }
}

void TVT100Emulator::RebuildBlinkRuns() {
  BlinkRuns.clear();
  // Rows are numbered from the top of the terminal's view when there is one, so the list goes
  // stale once the view moves.
  const int top = Terminal() ? Terminal()->ViewTopRow() : 1;
  const int cols = buffer_.ColCount();
  for (int row = top; row < top + buffer_.RowCount(); ++row) {
    const uint8_t* attrs = buffer_.RowAttrs(row);
    if (!attrs) continue;
    // Most rows have no blinking cell: test eight attribute bytes at a time.
    int c = 0;
    for (uint64_t eight; c + 8 <= cols; c += 8) {
      // Copying with memcpy avoids a misaligned read, as attrs need not start on an eight-byte
      // boundary.
      std::memcpy(&eight, attrs + c, 8);
      // The multiplication repeats the blink bit in all eight bytes, so byte order does not
      // matter. The break leaves c at the start of the group: with the first blinking cell at
      // index 19, c stays 16 and the loop below finds the exact cell. That loop also covers a tail
      // shorter than eight.
      if (eight & (tcaBlink * 0x0101010101010101ull)) break;
    }
    while (c < cols) {
      if (!(attrs[c] & tcaBlink)) {
        ++c;
        continue;
      }
      int first = c;
      while (c < cols && (attrs[c] & tcaBlink)) ++c;
      // c is already one past the last blinking index, which equals its 1-based column: indexes 4
      // to 6 give first 4 and c 7, stored as columns 5 to 7.
      BlinkRuns.push_back({row, first + 1, c});
    }
  }
}

}  // namespace tovrik
