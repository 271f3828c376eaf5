// The font of the program's windows: "MS Sans Serif", 11 pixels, bold, or the
// system's sans-serif face where that font is missing.
#pragma once

#include <QFont>

namespace tovrik {

inline QFont WindowFont() {
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setBold(true);
  return font;
}

}  // namespace tovrik
