#include "terminal/qt/TerminalPainter.h"

#include <QBrush>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>

#include "platform/CodePage437.h"

namespace tovrik {

QFont TerminalFont() {
  // The DOS screen font at "height 12" is a raster font with 12-pixel cells, so
  // that 40 rows fit the window. A scalable font of 12 pixels is taller than that
  // once its ascent, descent and leading are counted: take the largest size whose
  // line fits the 12-pixel cell.
  constexpr int kCellHeight = 12;
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // DejaVu Sans Mono (installed with the program) has a compact line, so its
  // glyphs stay readable in a 12-pixel cell; else the desktop's monospaced font.
  font.setFamilies({kTerminalFontFamily, font.family()});
  font.setFixedPitch(true);
  // Crisp cells in their exact colours, as on the DOS screen.
  font.setStyleStrategy(QFont::NoAntialias);
  int size = kCellHeight;
  for (; size > 6; --size) {
    font.setPixelSize(size);
    const QFontMetrics metrics(font);
    if (metrics.height() + metrics.leading() <= kCellHeight) break;
  }
  font.setPixelSize(size);
  return font;
}

// ---- geometry ----

int TCellGeometry::ColumnX(int col, uint8_t lineAttr) const {
  if (lineAttr == laNormal) return Origin.x() + (col - ViewLeftCol) * CellWidth;
  return Origin.x() + (col - 1) * 2 * CellWidth - (ViewLeftCol - 1) * CellWidth;
}

QRect TCellGeometry::RunRect(const TPaintRun& run) const {
  const int left = ColumnX(run.FirstCol, run.LineAttr);
  const int right = ColumnX(run.LastCol + 1, run.LineAttr);
  return QRect(left, RowY(run.Row), right - left, CellHeight);
}

// ---- fonts ----

void TTerminalFonts::SetBase(const QFont& font) {
  base_ = font;
  cache_.clear();
}

QFont TTerminalFonts::FontFor(const QFont& base, std::string_view name) {
  // The code page 437 glyphs come from the terminal's own monospaced font.
  if (name == kDefaultFontName || IsCp437Font(name)) return base;
  QFont font = base;
  font.setFamilies({QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))});
  return font;
}

const TTerminalFonts::TEntry& TTerminalFonts::Get(std::string_view name, uint8_t lineAttr) {
  const uint8_t size = lineAttr == laNormal ? 0 : lineAttr == laDoubleWidth ? 1 : 2;
  auto key = std::make_pair(std::string(name), size);
  auto found = cache_.find(key);
  if (found != cache_.end()) return found->second;
  TEntry entry;
  entry.Font = FontFor(name);
  if (size == 2) {
    if (entry.Font.pixelSize() > 0)
      entry.Font.setPixelSize(entry.Font.pixelSize() * 2);
    else
      entry.Font.setPointSizeF(entry.Font.pointSizeF() * 2);
  } else if (size == 1) {
    entry.Font.setStretch(200);
  }
  entry.Ascent = QFontMetrics(entry.Font).ascent();
  return cache_.emplace(std::move(key), std::move(entry)).first->second;
}

char32_t GlyphCharacter(std::string_view font, uint8_t glyph) {
  if (TTerminalFonts::IsCp437Font(font) || glyph < 128) return Cp437Glyph(glyph);
  return glyph;  // Latin-1
}

// ---- hand-drawn graphics ----

namespace {

// Arms of the box-drawing characters 179..218: up, down, left, right; 0 none,
// 1 single line, 2 double line.
constexpr const char* kBoxArms[] = {
    "1100", "1110", "1120", "2210", "0210", "0120", "2220", "2200", "0220", "2020",  // 179-188
    "2010", "1020", "0110", "1001", "1011", "0111", "1101", "0011", "1111", "1102",  // 189-198
    "2201", "2002", "0202", "2022", "0222", "2202", "0022", "2222", "1022", "2011",  // 199-208
    "0122", "0211", "2001", "1002", "0102", "0201", "2211", "1122", "1010", "0101",  // 209-218
};

struct TBoxPen {
  QPainter& Painter;
  QColor Color;
  int T;  // line thickness
  int D;  // distance of a double line's strokes from the centre line

  // A stroke along the axis at line position `at`, from a to b.
  void Stroke(bool horizontal, int at, int a, int b) const {
    if (b <= a) return;
    if (horizontal)
      Painter.fillRect(a, at, b - a, T, Color);
    else
      Painter.fillRect(at, a, T, b - a, Color);
  }

  // The arms of one axis: neg and pos are its two arms (left/right or up/down),
  // perpNeg and perpPos the arms across it. centre is the single line's position,
  // along the centre on the axis itself, [edge0, edge1) the cell's extent on it.
  void Axis(bool horizontal, int neg, int pos, int perpNeg, int perpPos, int centre, int along,
            int edge0, int edge1) const {
    if (!neg && !pos) return;
    const bool perpDouble = perpNeg == 2 || perpPos == 2;
    // Where an arm stops near the centre: "near" meets the first double stroke
    // across it, "far" the second (a corner), else the centre itself.
    auto drawArms = [&](int at, bool nearStop, bool farStop, int negWeight, int posWeight) {
      if (negWeight && posWeight && !nearStop) {
        Stroke(horizontal, at, edge0, edge1);
        return;
      }
      if (negWeight) {
        const int stop = nearStop ? along - D : farStop ? along + D : along;
        Stroke(horizontal, at, edge0, stop + T);
      }
      if (posWeight) {
        const int stop = nearStop ? along + D : farStop ? along - D : along;
        Stroke(horizontal, at, stop, edge1);
      }
    };
    if (std::max(neg, pos) == 1) {
      drawArms(centre, perpNeg == 2 && perpPos == 2, perpDouble, neg, pos);
      return;
    }
    // A double line: each stroke stops at the inner corner on its own side when
    // the arm across on that side is double too.
    const int n = neg == 2 ? 2 : 0, p = pos == 2 ? 2 : 0;
    drawArms(centre - D, perpNeg == 2, perpDouble, n, p);
    drawArms(centre + D, perpPos == 2, perpDouble, n, p);
  }
};

void DrawShade(QPainter& painter, const QRect& cell, int level, const QColor& color) {
  // A 2 x 2 pattern anchored to the window, so neighbouring cells continue it.
  QImage pattern(2, 2, QImage::Format_ARGB32);
  pattern.fill(Qt::transparent);
  const QRgb ink = color.rgb();
  // light: one pixel in four; medium: a checkerboard; dark: three in four
  pattern.setPixel(0, 0, ink);
  if (level == 2) pattern.setPixel(1, 1, ink);
  if (level == 3) {
    pattern.setPixel(1, 0, ink);
    pattern.setPixel(0, 1, ink);
  }
  painter.fillRect(cell, QBrush(pattern));
}

}  // namespace

bool DrawCp437Graphic(QPainter& painter, const QRect& cell, uint8_t byte, const QColor& color) {
  const int x = cell.left(), y = cell.top(), w = cell.width(), h = cell.height();
  if (byte >= 176 && byte <= 178) {
    DrawShade(painter, cell, byte - 175, color);
    return true;
  }
  switch (byte) {
    case 219: painter.fillRect(cell, color); return true;
    case 220: painter.fillRect(x, y + h / 2, w, h - h / 2, color); return true;
    case 221: painter.fillRect(x, y, w / 2, h, color); return true;
    case 222: painter.fillRect(x + w / 2, y, w - w / 2, h, color); return true;
    case 223: painter.fillRect(x, y, w, h / 2, color); return true;
    default: break;
  }
  if (byte < 179 || byte > 218) return false;
  const char* arms = kBoxArms[byte - 179];
  const int up = arms[0] - '0', down = arms[1] - '0', left = arms[2] - '0', right = arms[3] - '0';
  const int small = std::min(w, h);
  const int t = std::max(1, small / 8);
  TBoxPen pen{painter, color, t, std::max(t + 1, small / 4)};
  const int cx = x + (w - t) / 2, cy = y + (h - t) / 2;
  pen.Axis(true, left, right, up, down, cy, cx, x, x + w);
  pen.Axis(false, up, down, left, right, cx, cy, y, y + h);
  return true;
}

// ---- canvas ----

namespace {

// The code page 437 byte of a box-drawing, shade or block character (176..223),
// so that UTF-8 boxes join cell to cell like code page 437 ones; 0 for others.
uint8_t Cp437GraphicFor(char32_t c) {
  if (c < 0x2500 || c > 0x259F) return 0;
  static const std::array<uint8_t, 0xA0> bytes = [] {
    std::array<uint8_t, 0xA0> table{};
    for (int b = 176; b <= 223; ++b) table[Cp437Glyph(static_cast<uint8_t>(b)) - 0x2500] = static_cast<uint8_t>(b);
    return table;
  }();
  return bytes[c - 0x2500];
}

}  // namespace

void TQtTerminalCanvas::DrawCodePoints(const TPaintPiece& piece, int glyphTop, int glyphHeight, int cellWidth,
                                       int ascent, uint8_t lineAttr, const QColor& text) {
  for (size_t i = 0; i < piece.Chars.size(); ++i) {
    const char32_t c = piece.Chars[i];
    if (c == kWideCharTail || c == U' ') continue;
    const bool wide = i + 1 < piece.Chars.size() && piece.Chars[i + 1] == kWideCharTail;
    const QRect cell(geometry_.ColumnX(piece.FirstCol + static_cast<int>(i), lineAttr), glyphTop,
                     wide ? 2 * cellWidth : cellWidth, glyphHeight);
    if (const uint8_t graphic = Cp437GraphicFor(c); graphic && DrawCp437Graphic(painter_, cell, graphic, text))
      continue;
    // The font's own glyph, or one from the desktop's fallback fonts when it has none.
    painter_.drawText(QPoint(cell.left(), glyphTop + ascent), QString::fromUcs4(&c, 1));
  }
}

void TQtTerminalCanvas::DrawRun(const TPaintRun& run) {
  const QRect strip = geometry_.RunRect(run);
  const QColor fill = TerminalQColor(run.FillColor);
  const QColor text = TerminalQColor(run.TextColor);
  const bool doubleHeight = run.LineAttr == laDoubleHeightTop || run.LineAttr == laDoubleHeightBottom;
  // A double-height row shows one half of glyphs two rows tall: the top half
  // starts at the row, the bottom half one row higher.
  const int glyphHeight = doubleHeight ? 2 * geometry_.CellHeight : geometry_.CellHeight;
  const int glyphTop = run.LineAttr == laDoubleHeightBottom ? strip.top() - geometry_.CellHeight : strip.top();
  const int cellWidth = geometry_.CellW(run.LineAttr);

  painter_.save();
  painter_.setClipRect(strip, Qt::IntersectClip);
  painter_.fillRect(strip, fill);
  painter_.setPen(text);
  for (const TPaintPiece& piece : run.Pieces) {
    const TTerminalFonts::TEntry& font = fonts_.Get(piece.Font, run.LineAttr);
    painter_.setFont(font.Font);
    const bool cp437 = TTerminalFonts::IsCp437Font(piece.Font);
    DrawCodePoints(piece, glyphTop, glyphHeight, cellWidth, font.Ascent, run.LineAttr, text);
    for (size_t i = 0; i < piece.Glyphs.size(); ++i) {
      const uint8_t glyph = static_cast<uint8_t>(piece.Glyphs[i]);
      const QRect cell(geometry_.ColumnX(piece.FirstCol + static_cast<int>(i), run.LineAttr), glyphTop,
                       cellWidth, glyphHeight);
      if (cp437 && DrawCp437Graphic(painter_, cell, glyph, text)) continue;
      const char32_t c = GlyphCharacter(piece.Font, glyph);
      if (c == U' ') continue;
      painter_.drawText(QPoint(cell.left(), glyphTop + font.Ascent), QString::fromUcs4(&c, 1));
    }
  }
  if (run.Underline) painter_.fillRect(strip.left(), glyphTop + glyphHeight - 2, strip.width(), 1, text);
  if (run.Strikethrough) painter_.fillRect(strip.left(), glyphTop + glyphHeight / 2, strip.width(), 1, text);
  painter_.restore();
}

}  // namespace tovrik
