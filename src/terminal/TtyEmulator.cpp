#include "terminal/TtyEmulator.h"

#include <algorithm>

namespace tovrik {

void TTTYEmulator::ConsumeBlock(const uint8_t* data, size_t length, TCharSource) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t ch = data[i];
    if (ch >= 32) {
      buffer_.PlaceChar(ch);
      continue;
    }
    switch (ch) {
      case 7:
        if (Terminal()) Terminal()->Bell();
        break;
      case 8:
        buffer_.BackSpace();
        break;
      case 9:
        buffer_.TabForward();
        break;
      case 10:
        buffer_.LineFeed();
        break;
      case 13:
        buffer_.CarriageReturn();
        break;
      default:
        break;
    }
  }
}

void TTTYEmulator::TranslateChar(uint8_t& ch) { SendChar(ch == 8 ? 127 : ch, true, csKeyboard); }

void TTTYEmulator::PaintRow(int row, int firstCol, int lastCol, std::vector<TPaintRun>& runs) const {
  firstCol = std::max(firstCol, 1);
  lastCol = std::min(lastCol, buffer_.ColCount());
  const uint8_t* chars = buffer_.RowChars(row);
  const uint8_t* sets = buffer_.RowCharSets(row);
  const uint8_t* attrs = buffer_.RowAttrs(row);
  const uint32_t* fores = buffer_.RowForeColors(row);
  const uint32_t* backs = buffer_.RowBackColors(row);
  if (firstCol > lastCol || !chars || !sets || !attrs || !fores || !backs) return;
  const size_t charSize = static_cast<size_t>(buffer_.CharSize());
  auto glyph = [&](int c) { return static_cast<char>(chars[static_cast<size_t>(c) * charSize]); };

  for (int start = firstCol - 1; start < lastCol;) {
    int end = start + 1;
    while (end < lastCol && fores[end] == fores[start] && backs[end] == backs[start] &&
           attrs[end] == attrs[start] && sets[end] == sets[start])
      ++end;
    TPaintRun run;
    run.Row = run.SourceRow = row;
    run.FirstCol = start + 1;
    run.LastCol = end;
    run.Attrs = attrs[start];
    run.CharSet = sets[start];
    run.Underline = (run.Attrs & tcaUnderline) != 0;
    run.Strikethrough = (run.Attrs & tcaStrikethrough) != 0;
    PaintColors(run.Attrs, fores[start], backs[start], false, run.TextColor, run.FillColor);
    // One piece per stretch of lower-half or upper-half bytes.
    for (int c = start; c < end;) {
      const bool upper = static_cast<uint8_t>(glyph(c)) >= 128;
      TPaintPiece piece{upper ? "Terminal" : std::string(kDefaultFontName), {}, c + 1};
      for (; c < end && (static_cast<uint8_t>(glyph(c)) >= 128) == upper; ++c) piece.Glyphs += glyph(c);
      run.Pieces.push_back(std::move(piece));
    }
    runs.push_back(std::move(run));
    start = end;
  }
}

void TTTYEmulator::PaintRows(TTerminalCanvas& canvas, int top, int bottom, int left, int right) {
  runs_.clear();
  for (int row = top; row <= bottom; ++row) PaintRow(row, left, right, runs_);
  for (const TPaintRun& run : runs_) canvas.DrawRun(run);
}

void TTTYEmulator::PaintChanges(TTerminalCanvas& canvas) {
  TInvalidRect rect;
  if (buffer_.TakeInvalidRect(rect)) PaintRows(canvas, rect.Top, rect.Bottom, rect.Left, rect.Right);
}

void TTTYEmulator::PaintClip(TTerminalCanvas& canvas, const TCellRect& clip) {
  PaintRows(canvas, clip.Top, clip.Bottom, clip.Left, clip.Right);
}

}  // namespace tovrik
