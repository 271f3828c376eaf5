// Real BBS screens (fixtures/ansi) through the VT100 emulator set up as the main
// window's terminal (40 rows, 80 columns, upper half shown as code page 437):
// every screen renders whole whatever blocks it arrives in; SUB is a control byte
// like any other, so the SAUCE record after it shows as text; a few screens match
// goldens (tests/terminal/golden/ansi) checked against the art; and the screens
// that use only cursor, erase, save/restore and colour sequences match libvterm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/CodePage437.h"
#include "support/TestSupport.h"
#include "terminal/TerminalRender.h"

#ifdef TOVRIK_HAVE_VTERM
#include <vterm.h>
#endif

namespace tovrik {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 40, kCols = 80;

std::vector<fs::path> Screens() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(test::FixturePath("ansi"))) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".ans") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Name(const fs::path& path) { return path.filename().string(); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Text and cells of the screen after the bytes, fed in blocks of the given sizes
// (cycled; empty: one block).
std::string Screen(std::string_view bytes, const std::vector<size_t>& blocks = {}) {
  TScreenRenderer screen;
  for (size_t pos = 0, i = 0; pos < bytes.size(); ++i) {
    const size_t n = blocks.empty() ? bytes.size() : blocks[i % blocks.size()];
    screen.Feed(bytes.substr(pos, n));
    pos += n;
  }
  return screen.Text() + screen.Cells();
}

// Where a SAUCE record follows SUB at the end of the file; npos without one.
size_t SauceSub(const std::string& bytes) {
  if (bytes.size() < 129 || bytes.compare(bytes.size() - 128, 7, "SAUCE00") != 0) return std::string::npos;
  return bytes.rfind('\x1a', bytes.size() - 129);
}

TEST(AnsiFixtures, EveryScreenRendersWholeWhateverBlocksItArrivesIn) {
  const auto files = Screens();
  ASSERT_GE(files.size(), 25u);
  for (const fs::path& file : files) {
    const std::string bytes = test::ReadFile(file);
    TRenderRequest request;  // the main window's settings
    request.Cells = true;
    request.Replies = true;
    std::string out;
    ASSERT_NO_THROW(out = RenderOutput(request, bytes)) << Name(file);
    const auto lines = Lines(out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kRows + 1)) << Name(file);
    for (int row = 0; row < kRows; ++row) {
      EXPECT_TRUE(IsValidUtf8(lines[row])) << Name(file) << " row " << row + 1;
      EXPECT_EQ(std::count(lines[kRows + row].begin(), lines[kRows + row].end(), ' '), kCols - 1)
          << Name(file) << " cells of row " << row + 1;
    }
    // The only byte of the art the terminal answers is ENQ (a club in code page
    // 437), with the answerback.
    TScreenRenderer screen;
    screen.Feed(bytes);
    std::string answers;
    for (size_t n = std::count(bytes.begin(), bytes.end(), '\x05'); n > 0; --n) answers += "Selvo";
    EXPECT_EQ(screen.Port().Written, answers) << Name(file);

    const std::string whole = Screen(bytes);
    EXPECT_EQ(Screen(bytes, {1, 2, 3, 5, 7, 11, 13, 4096}), whole) << Name(file);
    EXPECT_EQ(Screen(bytes, {1}), whole) << Name(file);
  }
}

TEST(AnsiFixtures, SubIsIgnoredSoTheSauceRecordShowsAsText) {
  int withSauce = 0;
  for (const fs::path& file : Screens()) {
    const std::string bytes = test::ReadFile(file);
    const size_t sub = SauceSub(bytes);
    if (sub == std::string::npos) continue;
    ++withSauce;
    TScreenRenderer screen;
    screen.Feed(bytes);
    EXPECT_NE(screen.Text().find("SAUCE00"), std::string::npos) << Name(file);
    std::string withoutSub = bytes;
    withoutSub.erase(std::remove(withoutSub.begin(), withoutSub.end(), '\x1a'), withoutSub.end());
    EXPECT_EQ(Screen(withoutSub), Screen(bytes)) << Name(file) << ": SUB changes nothing";
  }
  EXPECT_GE(withSauce, 10);
}

TEST(AnsiFixtures, GoldenScreens) {
  // Checked against the art: x84_ga-main (cursor up and forward, bold colours,
  // blocks), v3_GOODBYE and v3_FILEINFO (cursor addressing with save and restore,
  // shades, boxes). v3_MSGHDR.2 draws its right border by writing in column 80 and
  // moving up, for a terminal that wraps at once: here a character in the last
  // column waits for the next one to wrap, so each "│" lands in column 80 and the
  // left border the art meant is not drawn (libvterm agrees).
  for (const char* name : {"x84_ga-main.ans", "v3_GOODBYE.ANS", "v3_FILEINFO.ANS", "v3_MSGHDR.2.ans"}) {
    TScreenRenderer screen;
    screen.Feed(test::ReadFile(test::FixturePath(std::string("ansi/") + name)));
    EXPECT_EQ(screen.Text(), test::ReadFile(fs::path("tests/terminal/golden/ansi") / (std::string(name) + ".txt")))
        << name;
  }

  // Cells where the colour is the point: code:text:fill:attributes.
  struct Cell {
    const char* File;
    int Row, Col;
    const char* Expected;
  } cells[] = {
      {"x84_ga-main.ans", 14, 11, "91:FFFFFF:000000:01"},   // "[" bold white
      {"x84_ga-main.ans", 14, 12, "97:FF80FF:000000:01"},   // "a" bold magenta
      {"x84_ga-main.ans", 14, 15, "99:008000:000000:00"},   // "cc" plain green
      {"x84_ga-main.ans", 14, 17, "111:80FF80:000000:01"},  // "ount" bold green
      {"v3_FILEINFO.ANS", 7, 30, "69:FFFF80:C0C0C0:01"},    // title: bold yellow on white
      {"v3_MSGHDR.2.ans", 1, 1, "218:8080FF:000000:01"},    // corner, bold blue
      {"v3_MSGHDR.2.ans", 2, 18, "32:C0C0C0:000000:00"},    // skipped by cursor forward
      {"v3_MSGHDR.2.ans", 2, 20, "64:FFFFFF:000000:01"},    // field, bold white
      {"v3_MSGHDR.2.ans", 2, 80, "179:8080FF:000000:01"},   // right border
  };
  for (const Cell& c : cells) {
    TScreenRenderer screen;
    screen.Feed(test::ReadFile(test::FixturePath(std::string("ansi/") + c.File)));
    const auto rows = Lines(screen.Cells());
    std::istringstream row(rows.at(static_cast<size_t>(c.Row - 1)));
    std::string cell;
    for (int col = 1; col <= c.Col; ++col) row >> cell;
    EXPECT_EQ(cell, c.Expected) << c.File << " row " << c.Row << " col " << c.Col;
  }
}

#ifdef TOVRIK_HAVE_VTERM

// Why libvterm and this terminal would legitimately differ on the bytes; empty
// when they must agree. Agreed: printable bytes, CR,
// LF, and CSI with plain numbers ending in A B C D H f J K m s u. Not compared:
// other control bytes (code page 437 draws them as glyphs, the two terminals treat
// them differently, FF erases the screen here), other sequences, and DEC private
// modes.
std::string Difference(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 27) {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return "an escape sequence other than CSI";
      size_t j = i + 2;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
      if (j >= bytes.size() || std::string_view("ABCDHfJKmsu").find(bytes[j]) == std::string_view::npos)
        return "a CSI other than cursor, erase, save/restore and colour";
      i = j;
    } else if (b < 32 && b != '\r' && b != '\n') {
      return "control byte " + std::to_string(b);
    }
  }
  return {};
}

// The same screen for libvterm: code page 437 bytes as the Unicode characters
// they show, and CSI s / CSI u (save and restore cursor here) as ESC 7 / ESC 8,
// since libvterm reads CSI s as setting left and right margins.
std::string ForLibvterm(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 27 && i + 2 < bytes.size() && bytes[i + 1] == '[' && (bytes[i + 2] == 's' || bytes[i + 2] == 'u')) {
      out += bytes[i + 2] == 's' ? "\x1b" "7" : "\x1b" "8";
      i += 2;
    } else if (b >= 128) {
      AppendUtf8(out, Cp437Glyph(b));
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

int ColorIndex(uint32_t color) {
  for (int i = 0; i < 8; ++i)
    if (kVT100Colors[i] == color) return i;
  return -1;
}

int ColorIndex(const VTermColor& color, int def) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return def;
  return VTERM_COLOR_IS_INDEXED(&color) ? color.indexed.idx : -2;
}

// Both screens row by row: text, background everywhere, and foreground, bold,
// underline, blink and reverse where a character is drawn (erased cells keep
// their pen differently).
TEST(AnsiFixtures, PlainScreensMatchLibvterm) {
  int compared = 0;
  for (const fs::path& file : Screens()) {
    std::string bytes = test::ReadFile(file);
    // Up to the DOS end-of-file mark: after it comes a SAUCE record or nothing.
    if (const size_t sub = bytes.find('\x1a'); sub != std::string::npos) bytes.resize(sub);
    if (const std::string why = Difference(bytes); !why.empty()) {
      std::printf("  %s not compared: %s\n", Name(file).c_str(), why.c_str());
      continue;
    }
    ++compared;
    TScreenRenderer ours;
    ours.Feed(bytes);
    const auto ourText = Lines(ours.Text());
    const TTerminalBuffer& buffer = ours.Emulator().Buffer();

    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const std::string input = ForLibvterm(bytes);
    vterm_input_write(vt, input.data(), input.size());

    int differing = 0;
    for (int row = 0; row < kRows; ++row) {
      std::string text;
      size_t keep = 0;
      const uint8_t* chars = buffer.RowChars(row + 1);
      const uint8_t* attrs = buffer.RowAttrs(row + 1);
      const uint32_t* fores = buffer.RowForeColors(row + 1);
      const uint32_t* backs = buffer.RowBackColors(row + 1);
      bool same = true;
      for (int col = 0; col < kCols; ++col) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
        const char32_t c = cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
        AppendUtf8(text, c);
        if (c != U' ') keep = text.size();
        const uint8_t a = attrs[col];
        same = same && ColorIndex(backs[col]) == ColorIndex(cell.bg, 0);
        if (c != U' ' || chars[col] != ' ')
          same = same && ColorIndex(fores[col]) == ColorIndex(cell.fg, 7) && ((a & tcaBold) != 0) == (cell.attrs.bold != 0) &&
                 ((a & tcaUnderline) != 0) == (cell.attrs.underline != 0) &&
                 ((a & tcaBlink) != 0) == (cell.attrs.blink != 0) && ((a & tcaReverse) != 0) == (cell.attrs.reverse != 0);
      }
      text.resize(keep);
      EXPECT_EQ(ourText.at(static_cast<size_t>(row)), text) << Name(file) << " row " << row + 1;
      differing += !same;
    }
    EXPECT_EQ(differing, 0) << Name(file) << ": rows whose colours or attributes differ";
    vterm_free(vt);
  }
  EXPECT_GE(compared, 15);
}

#else

TEST(AnsiFixtures, PlainScreensMatchLibvterm) {
  TOVRIK_MISSING_PEER("libvterm (the oracle) was not found at configure time");
}

#endif  // TOVRIK_HAVE_VTERM

}  // namespace
}  // namespace tovrik
