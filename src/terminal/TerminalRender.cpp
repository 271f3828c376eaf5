/*
 * Runs a VT100 emulator against an in-memory port and turns what it paints into strings. The
 * constructor sizes the buffer and joins emulator, site and port; after that, bytes go in through
 * Feed or FeedFile, and Text, Cells and RepliesHex read the outcome. Text and Cells share EachRow,
 * which paints the rows anew on each call, so they show the screen as it stands then.
 * ParseRenderArgs fills the request from which RenderOutput picks the sections to print.
 */
#include "terminal/TerminalRender.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/CodePage437.h"

namespace tovrik {

namespace {

// 0x00BBGGRR as RRGGBB.
void AppendRgb(std::string& out, uint32_t color) {
  // The masks hold each part to two digits, so six digits and the terminator fit; 0x000080FF
  // becomes "FF8000".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  out += buf;
}

}  // namespace

TScreenRenderer::TScreenRenderer(const TScreenOptions& options) {
  if (options.Rows > options.ScrollbackRows)
    throw std::invalid_argument("the screen has more rows than the buffer has in all");
  TTerminalBuffer& b = emulator_.Buffer();
  b.tbSetSVRowCount(options.ScrollbackRows);
  b.tbSetRowCount(options.Rows);
  b.tbSetColCount(options.Cols);
  emulator_.DisplayUpperASCII = options.DisplayUpperASCII;
  emulator_.SetUtf8(options.Utf8);
  emulator_.Answerback = options.Answerback;
  // These links are addresses of the renderer's own members, so a copied or moved renderer would
  // still point into the old one. Master must be this very site, or IsMasterTerminal answers false
  // for it.
  site_.Port = &port_;
  port_.Master = &site_;
  emulator_.SetTerminal(&site_);
  // As the window does when it attaches to its port.
  b.SetRow(1);
}

bool TScreenRenderer::FeedFile(std::FILE* in) {
  std::vector<char> block(kFeedBlock);
  size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) Feed(std::string_view(block.data(), n));
  // fread gives 0 both at the end and on an error; ferror tells them apart. Blocks read before an
  // error have already been fed.
  return !std::ferror(in);
}

template <typename TRowFn>
std::string TScreenRenderer::EachRow(TRowFn rowText) {
  std::string out;
  std::vector<TPaintRun> runs;
  const TTerminalBuffer& b = emulator_.Buffer();
  for (int row = 1; row <= b.RowCount(); ++row) {
    runs.clear();
    emulator_.PaintRow(row, 1, b.ColCount(), runs);
    out += rowText(runs);
    out += '\n';
  }
  return out;
}

std::string TScreenRenderer::Text() {
  return EachRow([](const std::vector<TPaintRun>& runs) {
    std::string line;
    // Counted in UTF-8 bytes, not cells: "A", a two-byte letter and a blank make 4 bytes with keep
    // at 3. A row of blanks leaves 0 and gives an empty line.
    size_t keep = 0;  // length of line up to its last non-blank glyph
    for (const TPaintRun& run : runs)
      for (const TPaintPiece& piece : run.Pieces) {
        for (char g : piece.Glyphs) {
          char32_t c = Cp437Glyph(static_cast<uint8_t>(g));
          AppendUtf8(line, c);
          if (c != U' ') keep = line.size();
        }
        for (char32_t c : piece.Chars) {
          if (c == kWideCharTail) continue;  // the wide character before it takes both cells
          AppendUtf8(line, c);
          if (c != U' ') keep = line.size();
        }
      }
    line.resize(keep);
    return line;
  });
}

std::string TScreenRenderer::Cells() {
  const TTerminalBuffer& b = emulator_.Buffer();
  return EachRow([&b](const std::vector<TPaintRun>& runs) {
    std::string line;
    for (const TPaintRun& run : runs) {
      // Codes come from the buffer row behind the run, not from the painted glyphs that Text uses.
      const uint8_t* chars = b.RowChars(run.SourceRow);
      for (int col = run.FirstCol; col <= run.LastCol; ++col) {
        if (!line.empty()) line += ' ';
        // Columns count from 1: with 4-byte cells, column 3 starts at byte 8.
        const uint8_t* cell = chars + static_cast<size_t>(col - 1) * b.CharSize();
        uint32_t code = *cell;
        if (b.CharSize() == 4) std::memcpy(&code, cell, sizeof code);
        if (code == kWideCharTail && b.CharSize() == 4)
          line += '-';  // the second cell of a wide character
        else
          line += std::to_string(code);
        line += ':';
        AppendRgb(line, run.TextColor);
        line += ':';
        AppendRgb(line, run.FillColor);
        char attrs[4];
        std::snprintf(attrs, sizeof attrs, ":%02X", run.Attrs);
        line += attrs;
      }
    }
    return line;
  });
}

std::string TScreenRenderer::RepliesHex() const {
  std::string out;
  for (unsigned char c : port_.Written) {
    char buf[4];
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

namespace {

bool ParseCount(const std::string& text, int& value) {
  // The five-character limit keeps stoi from overflowing, and the digit test refuses signs and
  // spaces. value is written only on success.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  int v = std::stoi(text);
  if (v < 2 || v > 10000) return false;
  value = v;
  return true;
}

}  // namespace

bool ParseRenderArgs(const std::vector<std::string>& args, TRenderRequest& request, std::string& error) {
  request = {};
  bool haveFile = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (a == "--rows" || a == "--cols" || a == "--scrollback") {
      TScreenOptions& o = request.Options;
      // Binding to the chosen field lets one check serve three options; the value is then skipped
      // so that it is not read as an argument itself.
      int& target = a == "--rows" ? o.Rows : a == "--cols" ? o.Cols : o.ScrollbackRows;
      if (!value || !ParseCount(*value, target)) {
        error = a + " needs a number from 2 to 10000";
        return false;
      }
      ++i;
    } else if (a == "--upper-ascii") {
      if (!value || (*value != "on" && *value != "off")) {
        error = "--upper-ascii needs on or off";
        return false;
      }
      request.Options.DisplayUpperASCII = *value == "on";
      ++i;
    } else if (a == "--utf8") {
      request.Options.Utf8 = true;
    } else if (a == "--cells") {
      request.Cells = true;
    } else if (a == "--replies") {
      request.Replies = true;
    } else if (!haveFile && (a == "-" || a.rfind("--", 0) != 0)) {
      // The first argument not starting with "--" lands here, so "-x" is a file name too; a second
      // one is an error.
      request.File = a;
      haveFile = true;
    } else {
      error = "unexpected argument \"" + a + "\"";
      return false;
    }
  }
  if (!haveFile) {
    error = "no input file";
    return false;
  }
  // Checked after the loop because the options may come in any order. Defaults count as well:
  // "--rows 300" alone fails against a scrollback of 200.
  if (request.Options.Rows > request.Options.ScrollbackRows) {
    error = "--rows " + std::to_string(request.Options.Rows) + " exceeds --scrollback " +
            std::to_string(request.Options.ScrollbackRows);
    return false;
  }
  return true;
}

std::string RenderOutput(const TRenderRequest& request, TScreenRenderer& screen) {
  std::string out = screen.Text();
  if (request.Cells) out += screen.Cells();
  // With no replies this still adds an empty line.
  if (request.Replies) out += screen.RepliesHex() + "\n";
  return out;
}

std::string RenderOutput(const TRenderRequest& request, std::string_view bytes) {
  TScreenRenderer screen(request.Options);
  screen.Feed(bytes);
  return RenderOutput(request, screen);
}

}  // namespace tovrik
