// Drawing the emulator's paint runs with Qt: where each cell lies in the window,
// the fonts of the character-set map's names, the glyphs of code page 437, and the
// box-drawing, block and shade characters, which are drawn as rectangles so that
// they join cell to cell whatever the font.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/TerminalEmulator.h"

class QPainter;

namespace tovrik {

// 0x00BBGGRR to a QColor.
inline QColor TerminalQColor(uint32_t color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

// The family the "Terminal" font prefers, and its file, which goes with the
// program for desktops without it.
inline constexpr const char* kTerminalFontFamily = "DejaVu Sans Mono";
inline constexpr const char* kTerminalFontFile = "DejaVuSansMono.ttf";

// The "Terminal" font: the system's fixed font, 12 pixels high.
QFont TerminalFont();

// Where cells lie: the first view cell (ViewTopRow, ViewLeftCol) starts at Origin.
// Cells of double-width and double-height rows are twice as wide.
struct TCellGeometry {
  QPoint Origin;
  int CellWidth = 8, CellHeight = 16;
  int ViewTopRow = 1, ViewLeftCol = 1;

  int ColumnX(int col, uint8_t lineAttr) const;
  int RowY(int row) const { return Origin.y() + (row - ViewTopRow) * CellHeight; }
  int CellW(uint8_t lineAttr) const { return lineAttr == laNormal ? CellWidth : 2 * CellWidth; }
  // The strip of the row a run paints.
  QRect RunRect(const TPaintRun& run) const;
};

// The fonts a paint uses, made from the terminal's font: "<Default>" is that font,
// "Terminal" the system's fixed font with its size, any other name that face.
// Double-height rows use them at twice the size, double-width rows stretched.
class TTerminalFonts {
 public:
  struct TEntry {
    QFont Font;
    int Ascent = 0;
  };

  void SetBase(const QFont& font);
  const QFont& Base() const { return base_; }
  const TEntry& Get(std::string_view name, uint8_t lineAttr);
  // The font of a name at the normal size.
  QFont FontFor(std::string_view name) const { return FontFor(base_, name); }
  // The same made from another terminal font.
  static QFont FontFor(const QFont& base, std::string_view name);
  // True when the glyph bytes of the font are code page 437: "Terminal" pieces.
  static bool IsCp437Font(std::string_view name) { return name == "Terminal"; }

 private:
  QFont base_ = TerminalFont();
  std::map<std::pair<std::string, uint8_t>, TEntry> cache_;
};

// The character a glyph byte of a piece stands for: code page 437 for "Terminal"
// pieces and the lower half of others; the upper half of others is Latin-1.
char32_t GlyphCharacter(std::string_view font, uint8_t glyph);

// Draws a code page 437 box-drawing (179..218), shade (176..178) or block
// (219..223) character over the cell in the colour; false for other bytes.
bool DrawCp437Graphic(QPainter& painter, const QRect& cell, uint8_t byte, const QColor& color);

// Paints runs into the window.
class TQtTerminalCanvas final : public TTerminalCanvas {
 public:
  TQtTerminalCanvas(QPainter& painter, const TCellGeometry& geometry, TTerminalFonts& fonts)
      : painter_(painter), geometry_(geometry), fonts_(fonts) {}
  void DrawRun(const TPaintRun& run) override;

 private:
  // A piece of code-point cells: each character over its cell, a wide one over two.
  void DrawCodePoints(const TPaintPiece& piece, int glyphTop, int glyphHeight, int cellWidth, int ascent,
                      uint8_t lineAttr, const QColor& text);

  QPainter& painter_;
  const TCellGeometry& geometry_;
  TTerminalFonts& fonts_;
};

// Collects the window area runs cover, to be updated later.
class TUpdateCanvas final : public TTerminalCanvas {
 public:
  explicit TUpdateCanvas(const TCellGeometry& geometry) : geometry_(geometry) {}
  void DrawRun(const TPaintRun& run) override { area_ |= geometry_.RunRect(run); }
  const QRect& Area() const { return area_; }

 private:
  const TCellGeometry& geometry_;
  QRect area_;
};

}  // namespace tovrik
