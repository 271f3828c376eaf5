#include "qwk/ScreenRows.h"

#include "platform/CodePage437.h"
#include "terminal/CharWidth.h"

namespace tovrik {

namespace {

enum class TKind { Glyph, Blank, Tab, Invisible };

struct TToken {
  std::size_t Pos;
  std::size_t Len;
  TKind Kind;
  std::size_t Width = 1;  // columns of a glyph
};

constexpr char kEsc = 27;

// Bytes of the escape sequence at text[i]: ESC "[" parameters and a final byte,
// or ESC, intermediate bytes and a final byte. One cut off by the end of the line
// runs to its end.
std::size_t EscapeLength(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  auto in = [&](unsigned lo, unsigned hi) {
    return j < text.size() && static_cast<unsigned char>(text[j]) >= lo && static_cast<unsigned char>(text[j]) <= hi;
  };
  if (j < text.size() && text[j] == '[') {
    ++j;
    while (in(0x20, 0x3F)) ++j;
    if (in(0x40, 0x7E)) ++j;
  } else {
    while (in(0x20, 0x2F)) ++j;
    if (in(0x30, 0x7E)) ++j;
  }
  return j - i;
}

TToken TokenAt(std::string_view text, std::size_t i, bool utf8) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == kEsc) return {i, EscapeLength(text, i), TKind::Invisible};
  if (utf8 && c >= 0x80) {
    // A whole character, as many columns as the terminal gives it; a malformed
    // byte shows as one U+FFFD.
    char32_t ch;
    std::size_t len;
    if (!DecodeUtf8(text, i, ch, len)) return {i, 1, TKind::Glyph};
    const int w = CharCellWidth(ch);
    return {i, len, w == 0 ? TKind::Invisible : TKind::Glyph, static_cast<std::size_t>(w)};
  }
  if (c == ' ') return {i, 1, TKind::Blank};
  if (c == '\t') return {i, 1, TKind::Tab};
  if (c < 32 || c == 127) return {i, 1, TKind::Invisible};
  return {i, 1, TKind::Glyph};
}

std::size_t Columns(const TToken& t, std::size_t column) {
  switch (t.Kind) {
    case TKind::Glyph: return t.Width;
    case TKind::Blank: return 1;
    case TKind::Tab: return 8 - column % 8;
    case TKind::Invisible: break;
  }
  return 0;
}

bool IsBlank(const TToken& t) { return t.Kind == TKind::Blank || t.Kind == TKind::Tab; }

}  // namespace

std::size_t TextColumns(std::string_view text, bool utf8) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size();) {
    const TToken t = TokenAt(text, i, utf8);
    column += Columns(t, column);
    i += t.Len;
  }
  return column;
}

std::vector<std::string> WrapToRows(std::string_view line, std::size_t width, bool utf8) {
  if (width == 0 || TextColumns(line, utf8) <= width) return {std::string(line)};
  std::vector<TToken> tokens;
  for (std::size_t i = 0; i < line.size(); i += tokens.back().Len) tokens.push_back(TokenAt(line, i, utf8));
  auto bytes = [&](std::size_t from, std::size_t to) {
    return from == to ? std::string_view()
                      : line.substr(tokens[from].Pos, tokens[to - 1].Pos + tokens[to - 1].Len - tokens[from].Pos);
  };

  std::vector<std::string> rows;
  const std::size_t n = tokens.size();
  std::size_t i = 0;
  bool continuation = false;
  while (i < n) {
    std::string row;
    if (continuation) {
      // The blanks of the break are dropped; escape sequences among them stay.
      for (; i < n && tokens[i].Kind != TKind::Glyph; ++i)
        if (tokens[i].Kind == TKind::Invisible) row += bytes(i, i + 1);
      if (i == n) {
        rows.back() += row;
        break;
      }
    }
    // Lay the row out up to the token that would pass the width; remember where
    // the last run of blanks after something visible starts.
    std::size_t column = 0, j = i;
    std::size_t runStart = n;  // n: none
    bool glyphSeen = false, inRun = false;
    for (; j < n; ++j) {
      const std::size_t w = Columns(tokens[j], column);
      if (column + w > width) break;
      if (IsBlank(tokens[j])) {
        if (!inRun && glyphSeen) runStart = j;
        inRun = true;
      } else if (tokens[j].Kind == TKind::Glyph) {
        glyphSeen = true;
        inRun = false;
      }
      column += w;
    }
    if (j == n) {
      row += bytes(i, n);
      rows.push_back(std::move(row));
      break;
    }
    std::size_t end;
    if (IsBlank(tokens[j]) && glyphSeen) {
      end = inRun ? runStart : j;  // the row ends where its last blanks begin
    } else if (tokens[j].Kind == TKind::Glyph && runStart != n) {
      end = runStart;
    } else {
      end = j;  // a word (or a run of blanks) longer than the row is cut
    }
    if (end == i) end = i + 1;
    row += bytes(i, end);
    rows.push_back(std::move(row));
    i = end;
    continuation = true;
  }
  return rows;
}

}  // namespace tovrik
