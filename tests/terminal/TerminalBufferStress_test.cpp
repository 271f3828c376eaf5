// Seeded random streams through the parser into the screen buffer: nothing may
// fail, every access stays inside the planes (the suite runs under
// AddressSanitizer) and the parser's memory stays at its fixed bound.
#include "terminal/TerminalBuffer.h"
#include "terminal/TerminalParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tovrik {
namespace {

// A small command executor for the stream: each command drives the buffer
// operation it names, with the parser's parameters passed on unchecked, so the
// buffer sees whatever a hostile stream can produce.
void RunCommand(const TVT100Parser& p, TTerminalBuffer& b, std::mt19937& rng) {
  const int p0 = p.Param(0), p1 = p.Param(1);
  switch (p.CommandCode()) {
    case vcCursorPos: b.GotoRowCol(p0, p1); break;
    case vcCursorUp: b.MoveUp(p0 & 1); break;
    case vcCursorDown: b.MoveDown(p0 & 1); break;
    case vcCursorRight: b.MoveRight(p0 & 1, p0 & 2); break;
    case vcCursorLeft: b.MoveLeft(p0 & 1, p0 & 2); break;
    case vcSetMode:
    case vcResetMode: {
      const bool on = p.CommandCode() == vcSetMode;
      switch (p1 % 5) {
        case 0: b.SetAbsAddressing(on); break;
        case 1: b.SetAutoWrap(on); break;
        case 2: b.SetInsertMode(on); break;
        case 3: b.SetNewLineMode(on); break;
        default: b.SetWrapDelay(on); break;
      }
      break;
    }
    case vcSetAttr:
      for (int i = 0; i < p.ParamCount(); ++i) {
        const int v = p.Param(i);
        if (v >= 30 && v <= 37) b.SetForeColor(0x10101u * v);
        else if (v >= 40 && v <= 47) b.SetBackColor(0x10101u * v);
        else b.SetCharAttrs(static_cast<uint8_t>(v));
      }
      break;
    case vcHorzTab: b.TabForward(); break;
    case vcVertTab: b.VTabForward(); break;
    case vcDeleteChars: b.DeleteChars(p0); break;
    case vcDeleteLines: b.DeleteLines(p0); break;
    case vcEraseChars: b.EraseChars(p0); break;
    case vcInsertChars: b.InsertChars(p0); break;
    case vcInsertLines: b.InsertLines(p0); break;
    case vcEraseDisplay:
      if (p0 == 0) b.EraseToEOW();
      else if (p0 == 1) b.EraseFromBOW();
      else b.EraseScreen();
      break;
    case vcEraseLine:
      if (p0 == 0) b.EraseToEOL();
      else if (p0 == 1) b.EraseFromBOL();
      else b.EraseLine();
      break;
    case vcSetTabStop: b.SetTabStop(); break;
    case vcClearTabs: p0 == 3 ? b.ClearAllTabStops() : b.ClearTabStop(); break;
    case vcNextLine: b.LineFeed(); b.CarriageReturn(); break;
    case vcIndex: b.MoveDown(true); break;
    case vcReverseIndex: b.MoveUp(true); break;
    case vcResetTerminal: b.ResetBuffer(); break;
    case vcScrollRegion: b.SetScrollRegion(p0, p1); break;
    case vcBackspace: b.BackSpace(); break;
    case vcLineFeed: b.LineFeed(); break;
    case vcCarriageReturn: b.CarriageReturn(); break;
    case vcShiftOut: b.SetCharSet(tcsLineDraw); break;
    case vcShiftIn: b.SetCharSet(tcsUSASCII); break;
    case vcAlignTest: b.SetDefaultChar('E'); b.EraseScreen(); b.SetDefaultChar(' '); break;
    case vcSaveCursor: b.TabBack(); break;
    case vcRestoreCursor: b.VTabBack(); break;
    case vcLoadLeds: b.UseScrollRegion(p0 & 1); break;
    // Sizes change now and then, so that every operation also meets odd shapes.
    case vcDesignate: b.tbSetColCount(2 + static_cast<int>(rng() % 140)); break;
    case vcDoubleHeight: b.tbSetRowCount(2 + static_cast<int>(rng() % 60)); break;
    case vcDoubleWidth: b.tbSetSVRowCount(b.RowCount() + static_cast<int>(rng() % 50)); break;
    case vcSingleWidth: b.tbSetSVRowCount(2 + static_cast<int>(rng() % 70)); break;
    default: break;
  }
}

// Random bytes, with runs of sequence-shaped bytes mixed in so that the CSI,
// designate and VT52 paths are reached often, not only by chance.
std::string RandomStream(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  static const char* const kPieces[] = {"\e[", "\e[?", ";", "\e(", "\e)", "\e#", "\eY", "\e[?2l",
                                        "\e<", "\r\n", "\e[99;1r", "\e[5;20r", "\e[6h"};
  static const char kFinals[] = "@ABCDHJKLMPXcfghlmnqrsuxy0123456789;";
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    const uint32_t pick = rng() % 16;
    if (pick < 6) {
      s += static_cast<char>(rng() & 0xFF);
    } else if (pick < 9) {
      s += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    } else if (pick < 13) {
      s += kFinals[rng() % (sizeof kFinals - 1)];
    } else if (pick < 15) {
      s += static_cast<char>(32 + rng() % 95);
    } else {
      s += std::to_string(static_cast<int32_t>(rng()));  // large and negative-looking numbers
    }
  }
  return s;
}

TEST(TerminalBufferStress, RandomStreamsStayInBounds) {
  const size_t kStreamSize = 1 << 20;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    TVT100Parser parser;
    TTerminalBuffer buffer;
    int hookCalls = 0;
    buffer.CursorHook = [&](int, int) { ++hookCalls; };
    buffer.ScrollHook = [&](int, int, int) { ++hookCalls; };
    const std::string stream = RandomStream(seed, kStreamSize);
    std::mt19937 sizes(seed);
    for (size_t i = 0; i < stream.size(); ++i) {
      const uint8_t byte = static_cast<uint8_t>(stream[i]);
      switch (parser.FeedChar(byte)) {
        case frChar:
        case frHighChar: buffer.PlaceChar(byte); break;
        case frCommand: RunCommand(parser, buffer, sizes); break;
        default: break;
      }
      ASSERT_LE(parser.Sequence().size(), TVT100Parser::kMaxSequence) << "seed " << seed << " at " << i;
      ASSERT_LE(parser.ParamCount(), TVT100Parser::kMaxParams);
      ASSERT_GE(buffer.CursorRowIndex(), 0);
      ASSERT_LT(buffer.CursorRowIndex(), buffer.SVRowCount()) << "seed " << seed << " at " << i;
      ASSERT_GE(buffer.CursorColIndex(), 0);
      ASSERT_LT(buffer.CursorColIndex(), buffer.ColCount()) << "seed " << seed << " at " << i;
      ASSERT_GE(buffer.WorkAreaTop(), 0);
      ASSERT_LE(buffer.WorkAreaTop() + buffer.WorkAreaHeight(), buffer.SVRowCount());
      ASSERT_GE(buffer.WorkAreaHeight(), 1);
    }
    // Every row of every plane is still there and readable end to end.
    const int first = buffer.RowCount() - buffer.SVRowCount() + 1;
    size_t sum = 0;
    for (int r = first; r <= buffer.RowCount(); ++r) {
      ASSERT_NE(buffer.RowChars(r), nullptr) << r;
      for (int c = 0; c < buffer.ColCount(); ++c)
        sum += buffer.RowChars(r)[c] + buffer.RowAttrs(r)[c] + buffer.RowCharSets(r)[c] +
               buffer.RowForeColors(r)[c] + buffer.RowBackColors(r)[c];
    }
    EXPECT_EQ(buffer.RowChars(first - 1), nullptr);
    EXPECT_EQ(buffer.RowChars(buffer.RowCount() + 1), nullptr);
    EXPECT_GT(sum + hookCalls, 0u);
  }
}

}  // namespace
}  // namespace tovrik
