/*
 * Applies each byte directly to the buffer, with no sequence parsing and no state kept between
 * bytes, so input may be split anywhere. For painting, PaintChanges and PaintClip only choose the
 * rectangle; PaintRows collects its runs through PaintRow and then draws them in order.
 */
#include "terminal/TtyEmulator.h"

#include <algorithm>

namespace tovrik {

void TTTYEmulator::ConsumeBlock(const uint8_t* data, size_t length, TCharSource) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t ch = data[i];
    // ESC is dropped below, but the rest of its sequence is placed as text: ESC [ A shows "[A".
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
  AppendPaintRuns(buffer_, row, row, laNormal, std::max(firstCol, 1), std::min(lastCol, buffer_.ColCount()), false,
                  [](const std::string& text, TPaintRun& run) {
                    // One piece per stretch of lower-half or upper-half bytes.
                    for (size_t c = 0; c < text.size();) {
                      const bool upper = static_cast<uint8_t>(text[c]) >= 128;
                      // Each byte fills one cell, so the offset in text gives the column: a run
                      // from column 5 with two lower, two upper and one lower byte yields pieces
                      // at 5, 7 and 9.
                      TPaintPiece piece{upper ? "Terminal" : std::string(kDefaultFontName), {},
                                        run.FirstCol + static_cast<int>(c), {}};
                      for (; c < text.size() && (static_cast<uint8_t>(text[c]) >= 128) == upper; ++c)
                        piece.Glyphs += text[c];
                      run.Pieces.push_back(std::move(piece));
                    }
                  },
                  runs);
}

void TTTYEmulator::PaintRows(TTerminalCanvas& canvas, int top, int bottom, int left, int right) {
  // PaintRow appends, so runs left from the last paint would be drawn again without this.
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
