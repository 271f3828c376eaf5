/*
 * Turns a byte stream into operations on the screen buffer and writes the replies a host asks for
 * to the port. ConsumeBlock decides how a block's bytes are read, FeedBlock passes them on singly
 * or as printable stretches, FeedByte runs the parser, and RunCommand carries out a finished
 * sequence on the buffer. The base class owns the buffer and keeps a two-way link with a terminal
 * site, which SetTerminal makes and breaks on both sides. Line attributes live beside the buffer,
 * one entry per row, so they are synced to its size before use and moved by its scroll hook.
 */
#include "terminal/TerminalEmulator.h"

#include <algorithm>
#include <cstdio>

#include "platform/CodePage437.h"

namespace tovrik {

// Indexed by the SGR parameter less 30 or 40. Red is the lowest byte, so 34 picks entry 4,
// 0x800000, which is blue.
const uint32_t kVT100Colors[8] = {
    0x000000,  // black
    0x000080,  // red (128, 0, 0)
    0x008000,  // green
    0x008080,  // yellow (128, 128, 0)
    0x800000,  // blue (0, 0, 128)
    0x800080,  // magenta
    0x808000,  // cyan (0, 128, 128)
    0xC0C0C0,  // white (192, 192, 192)
};

// The views point at string literals and stay valid for the whole run. A number of 5 or more gives
// an empty view.
std::string_view CharSetName(uint8_t charSet) {
  static constexpr std::string_view kNames[] = {"VT100-USASCII", "VT100-UK", "VT100-linedraw",
                                                "VT100-ROM1", "VT100-ROM2"};
  return charSet < 5 ? kNames[charSet] : std::string_view();
}

TTerminalSite::~TTerminalSite() {
  // Going through SetTerminal also clears the buffer hooks that captured this site's address. The
  // derived part of the site is already destroyed here, so EmulatorDetached reaches the base
  // version, not an override.
  if (emulator_) emulator_->SetTerminal(nullptr);
}

// ---- TTerminalEmulator ----

TTerminalEmulator::TTerminalEmulator() = default;

// Leaves the site without a pointer to a dead emulator. The buffer is a member and still exists
// while its hooks are cleared.
TTerminalEmulator::~TTerminalEmulator() { TTerminalEmulator::SetTerminal(nullptr); }

// TakeCursorMoved is called only when there is no invalid rectangle, so swapping the operands
// would change when it runs.
bool TTerminalEmulator::NeedsPaint() { return buffer_.HasInvalidRect() || buffer_.TakeCursorMoved(); }

void TTerminalEmulator::SetTerminal(TTerminalSite* terminal) {
  // Attaching the same site again does nothing and sends no notifications, and neither does
  // detaching when nothing is attached.
  if (terminal == terminal_) return;
  if (TTerminalSite* previous = terminal_) {
    terminal_ = nullptr;
    // The buffer calls its hooks on every cursor move: without a terminal they
    // stay empty, so nothing is called at all.
    buffer_.CursorHook = nullptr;
    buffer_.NotifyWindow = nullptr;
    previous->emulator_ = nullptr;
    // Both sides are unlinked by now, so a handler that looks at either finds no attachment, and a
    // SetTerminal(nullptr) from inside it returns at once.
    previous->EmulatorDetached(this);
  }
  if (terminal) {
    // A site serves one emulator. The earlier one is detached through its own SetTerminal so that
    // its hooks go too; otherwise two buffers would report to the same site.
    if (terminal->emulator_) terminal->emulator_->SetTerminal(nullptr);
    terminal_ = terminal;
    terminal->emulator_ = this;
    // The hooks hold the bare site pointer. It stays valid because the site's destructor detaches
    // the emulator, which clears them.
    buffer_.CursorHook = [terminal](int row, int col) { terminal->CursorMoved(row, col); };
    buffer_.NotifyWindow = [terminal] { terminal->PaintRequested(); };
    terminal->EmulatorAttached(this);
  }
}

void TTerminalEmulator::ClearScreen() { buffer_.EraseScreen(); }
void TTerminalEmulator::ClearAll() { buffer_.EraseAll(); }

void TTerminalEmulator::SendChar(uint8_t ch, bool echo, TCharSource source) {
  // The echo does not depend on the port: in half duplex a key shows on the screen even when no
  // port is open.
  if (echo && terminal_ && terminal_->HalfDuplex()) ConsumeBlock(&ch, 1, source);
  if (TTerminalPort* port = Port(); port && port->IsOpen()) port->WriteByte(ch);
}

// The base versions do nothing, so an emulator without its own ConsumeBlock drops its input.
void TTerminalEmulator::BlinkRedraw(TTerminalCanvas&, bool) {}
bool TTerminalEmulator::HasBlinkingCells() const { return false; }
void TTerminalEmulator::TranslateKey(uint16_t&, TShiftState) {}
void TTerminalEmulator::TranslateChar(uint8_t&) {}
void TTerminalEmulator::PaintChanges(TTerminalCanvas&) {}
void TTerminalEmulator::PaintClip(TTerminalCanvas&, const TCellRect&) {}
void TTerminalEmulator::ConsumeBlock(const uint8_t*, size_t, TCharSource) {}

bool TTerminalEmulator::SendReply(std::string_view reply) {
  TTerminalPort* port = Port();
  // The master check lets one terminal answer for the port, so a request shown in several
  // terminals does not draw several replies.
  if (!port || !port->IsOpen() || !port->IsMasterTerminal(terminal_)) return false;
  port->WriteBlock(reply.data(), reply.size());
  return true;
}

void TTerminalEmulator::SendAnswerback() {
  const auto now = std::chrono::steady_clock::now();
  // The first request finds no earlier time and is answered at once. With 1000 ms, requests at 0,
  // 400 and 1000 ms give answers at 0 and 1000, since the comparison is strict. The steady clock
  // keeps changes of the system time out of this.
  if (lastAnswerback_ && now - *lastAnswerback_ < AnswerbackInterval) return;
  // The time is noted only when the reply went out, so a request that comes while the port is
  // closed does not use up the interval.
  if (SendReply(Answerback)) lastAnswerback_ = now;
}

// ---- TVT100Emulator ----

TVT100Emulator::TVT100Emulator() {
  keyMap_.LoadFromResource("VT100KeyMap");
  charSetMap_.LoadFromResource("VT100CharSet");
  lineAttrs_.assign(static_cast<size_t>(buffer_.SVRowCount()), laNormal);
  buffer_.ScrollHook = [this](int count, int first, int last) { OnScroll(count, first, last); };
}

// The buffer belongs to the base class and outlives this class's members, so the hook has to go
// before the line attributes it works on are destroyed.
TVT100Emulator::~TVT100Emulator() { buffer_.ScrollHook = nullptr; }

bool TVT100Emulator::NeedsPaint() {
  // FullRepaint covers changes that alter how cells look without touching them, such as reverse
  // screen.
  return buffer_.HasInvalidRect() || FullRepaint || buffer_.TakeCursorMoved();
}

void TVT100Emulator::ConsumeBlock(const uint8_t* data, size_t length, TCharSource source) {
  SyncLineAttrs();
  if (source == csWriteChar) {
    // The program's own text: the character set selections in it act between
    // the pieces around them.
    const std::string_view block(reinterpret_cast<const char*>(data), length);
    // Blocks of different sources may alternate, and utf8_ holds whatever the last one left, so
    // the reading is chosen afresh for each block. programUtf8_ carries the program's own choice
    // from one block to the next.
    SelectCharset(programUtf8_);
    size_t from = 0;
    for (size_t at = block.find("\x1b%"); at != std::string_view::npos; at = block.find("\x1b%", at + 1)) {
      const std::string_view rest = block.substr(at);
      const bool toUtf8 = rest.starts_with(kSelectUtf8);
      // Another sequence that begins with ESC % stays in the current piece and goes to the parser
      // with it.
      if (!toUtf8 && !rest.starts_with(kSelectDefaultCharset)) continue;
      // The text before the selection is fed first, under the reading that was in force for it.
      FeedBlock(data + from, at - from, source);
      programUtf8_ = toUtf8;
      SelectCharset(programUtf8_);
      from = at + kSelectUtf8.size();
      // The loop's step adds 1, so the search resumes at from. For "ab", ESC % G, "cd" the match
      // is at 2, two bytes are fed, from becomes 5 and at 4. Both selections are three bytes long,
      // so one size serves for either.
      at = from - 1;
    }
    FeedBlock(data + from, length - from, source);
  } else {
    SelectCharset(utf8Setting_);
    FeedBlock(data, length, source);
  }
  // Done once after the whole block instead of per byte, and only when some cells wait to be
  // painted.
  if (buffer_.HasInvalidRect()) RebuildBlinkRuns();
}

void TVT100Emulator::FeedBlock(const uint8_t* data, size_t length, TCharSource source) {
  if (OnProcessChar) {
    // The handler may send bytes with local echo, which comes back here, so the
    // replacement and the command list of each byte are its own.
    for (size_t i = 0; i < length; ++i) {
      std::string replacement(1, static_cast<char>(data[i]));
      TEmuCommandList commands;
      OnProcessChar(this, data[i], replacement, commands, source);
      RunEmuCommands(commands);
      // These bytes bypass the handler, so a replacement cannot trigger itself again. An empty one
      // drops the received byte.
      for (char c : replacement) FeedByte(static_cast<uint8_t>(c));
    }
  } else {
    for (size_t i = 0; i < length;) {
      // Printable text goes straight to the screen: at rest the parser would only
      // pass each byte back as a character. So does a whole UTF-8 character.
      if (!utf8Decoder_.Pending() && parser_.AtRest()) {
        // One unsigned comparison tests for 32..126: a control byte such as 10 gives -22, which
        // wraps to a huge value, and 127 gives 95, which just fails.
        if (static_cast<unsigned>(data[i] - 32) < 95) {
          size_t end = i + 1;
          while (end < length && static_cast<unsigned>(data[end] - 32) < 95) ++end;
          buffer_.PlaceChars(data + i, end - i);
          // The parser did not see this stretch, so it is told of the last byte taken.
          parser_.TookPrintable(data[end - 1]);
          i = end;
          continue;
        }
        char32_t c;
        size_t n;
        // 0xC2 is the lowest lead byte of a valid UTF-8 sequence: 0x80..0xBF are continuation
        // bytes, and 0xC0 and 0xC1 could only start overlong forms. When decoding fails, the byte
        // goes through FeedByte, whose decoder keeps its state between blocks.
        if (utf8_ && data[i] >= 0xC2 &&
            DecodeUtf8(std::string_view(reinterpret_cast<const char*>(data) + i, length - i), 0, c, n)) {
          PlaceCodePoint(c);
          parser_.TookPrintable(data[i]);  // as after the lead byte, whose followers skip the parser
          i += n;
          continue;
        }
      }
      FeedByte(data[i++]);
    }
  }
}

void TVT100Emulator::FeedByte(uint8_t ch) {
  // An unfinished UTF-8 sequence is only ever pending in the ground state (its
  // bytes are high characters there, which leave the parser as it is): its
  // continuation bytes go straight to the decoder, any other byte ends it.
  if (utf8Decoder_.Pending()) [[unlikely]] {
    if (ch >= 0x80 && ch <= 0xBF) {
      PlaceUtf8Byte(ch);
      return;
    }
    // The decoder is cleared before the byte is read in its own right: 0xE2 followed by "A" shows
    // U+FFFD and then A, so the letter is not swallowed.
    utf8Decoder_.Reset();
    PlaceCodePoint(kReplacementChar);
  }
  switch (parser_.FeedChar(ch)) {
    case frChar:
      buffer_.PlaceChar(ch);
      break;
    case frHighChar:
      // The UTF-8 reading is tested first, because there a high byte is part of a character and
      // has no glyph of its own.
      if (utf8_)
        PlaceUtf8Byte(ch);
      else if (!DisplayUpperASCII)
        PlaceHighChar(ch);
      else if (buffer_.CharSize() == 4)
        buffer_.PlaceChar(Cp437Glyph(ch));  // code-point cells, after a UTF-8 message
      else
        buffer_.PlaceChar(ch);
      break;
    case frCommand:
      RunCommand(parser_.CommandCode(), parser_);
      break;
    case frNone:
    case frPending:
      break;
  }
}

void TVT100Emulator::SetUtf8(bool on) {
  utf8Setting_ = on;
  // This is where cells are narrowed. SelectCharset only widens them, so that text from a UTF-8
  // message stays on the screen when the reading changes back.
  if (!on && buffer_.CharSize() == 4) {
    // Back to byte cells: the characters of code page 437 become their bytes.
    buffer_.SetCharSize(1, [](uint32_t c) {
      // ASCII is the same in both forms. Others go by way of UTF-8 to a single byte, U+00E9 to
      // 0x82 for example, and a result that is not exactly one byte becomes "?".
      if (c < 0x80) return c;
      size_t replaced = 0;
      std::string utf8;
      AppendUtf8(utf8, static_cast<char32_t>(c));
      const std::string byte = Utf8ToCp437(utf8, replaced);
      return byte.size() == 1 ? static_cast<uint32_t>(static_cast<uint8_t>(byte[0])) : uint32_t{'?'};
    });
  }
  SelectCharset(on);
}

void TVT100Emulator::SelectCharset(bool utf8) {
  // Half a sequence must not join with bytes read another way. When the reading stays the same the
  // decoder is left alone, which lets a sequence split across two blocks complete.
  if (utf8 != utf8_) utf8Decoder_.Reset();
  utf8_ = utf8;
  // Byte cells become code points: code page 437 bytes as their characters.
  if (utf8 && buffer_.CharSize() != 4)
    buffer_.SetCharSize(4, [](uint32_t byte) {
      // Byte 0xB3, for example, becomes U+2502, the vertical line, so text already shown keeps its
      // look.
      return byte < 0x80 ? byte : static_cast<uint32_t>(Cp437Glyph(static_cast<uint8_t>(byte)));
    });
}

void TVT100Emulator::PlaceUtf8Byte(uint8_t ch) {
  if (ch == 0x7F) return;  // DEL is a control character here, not the house glyph
  switch (utf8Decoder_.Feed(ch)) {
    case TUtf8Decoder::udPending:
      break;
    case TUtf8Decoder::udChar:
      PlaceCodePoint(utf8Decoder_.Char());
      break;
    case TUtf8Decoder::udInvalid:
      PlaceCodePoint(kReplacementChar);
      break;
    case TUtf8Decoder::udInvalidRetry:
      // Only a continuation byte out of its range gets here (FeedByte ends the
      // sequence on other bytes), and read afresh it is a lone one: one more U+FFFD.
      PlaceCodePoint(kReplacementChar);
      PlaceUtf8Byte(ch);
      break;
  }
}

void TVT100Emulator::PlaceCodePoint(char32_t c) {
  if (c >= 0x80 && c <= 0x9F) return;  // C1 controls have no glyph
  // A width other than 0 or 2 is placed as one cell.
  switch (CharCellWidth(c)) {
    case 0:
      break;  // marks that belong to the character before them get no cell
    case 2:
      buffer_.PlaceWideChar(c);
      break;
    default:
      buffer_.PlaceChar(c);
      break;
  }
}

// With DisplayUpperASCII off, the box-drawing range of code page 437 is shown
// through the line-drawing set; the rest of the upper half is dropped.
void TVT100Emulator::PlaceHighChar(uint8_t ch) {
  // Entry i stands for byte 176 + i and names a character of the VT100 line-drawing set. Byte 196,
  // a horizontal line, is entry 20, "q", and byte 192, a lower left corner, is entry 16, "m".
  static constexpr char kLineDrawing[] =
      "aaaxuuuk"   // 176..183
      "kuxkjjjk"   // 184..191
      "mvwtqntt"   // 192..199
      "mlvwtqnv"   // 200..207
      "vwwmmllnn"  // 208..216
      "jl";        // 217..218
  // The range check below relies on the table having exactly 43 entries.
  static_assert(sizeof kLineDrawing - 1 == 218 - 176 + 1);
  if (ch < 176 || ch > 218) return;
  uint8_t previous = buffer_.CharSet();
  buffer_.SetCharSet(tcsLineDraw);
  buffer_.PlaceChar(static_cast<uint8_t>(kLineDrawing[ch - 176]));
  // The set in use belongs to the host's shift and designation state, so the borrowed one must not
  // stay for the next character.
  buffer_.SetCharSet(previous);
}

void TVT100Emulator::RunCommand(uint8_t code, const TTerminalParser& p) {
  const int n = p.ParamCount();
  const int p0 = p.Param(0), p1 = p.Param(1);
  TTerminalBuffer& b = buffer_;
  // Repeated moves stop at the buffer's edges, so a huge count is cut to the size.
  const int rowRepeat = std::clamp(p0, 1, b.SVRowCount());
  // The lower bound makes an empty (-1) or zero count move one step, while 500 on an 80-column
  // buffer becomes 80. std::clamp needs the buffer to have at least one row and one column.
  const int colRepeat = std::clamp(p0, 1, b.ColCount());
  switch (code) {
    case vcCursorPos:
      if (n == 2) b.GotoRowCol(p0 == 0 ? 1 : p0, p1 == 0 ? 1 : p1);
      break;
    case vcCursorUp:
      if (n == 1)
        for (int i = 0; i < rowRepeat; ++i) b.MoveUp(false);
      break;
    case vcCursorDown:
      if (n == 1)
        for (int i = 0; i < rowRepeat; ++i) b.MoveDown(false);
      break;
    case vcCursorRight:
      if (n == 1)
        for (int i = 0; i < colRepeat; ++i) b.MoveRight(false, false);
      break;
    case vcCursorLeft:
      if (n == 1)
        for (int i = 0; i < colRepeat; ++i) b.MoveLeft(false, false);
      break;
    // A private sequence carries kParamDecPrivate as its first parameter: ESC [ ? 7 h comes with
    // two parameters and the mode in p1, ESC [ 4 h with one.
    case vcSetMode:
    case vcResetMode:
      // Only a sequence naming exactly one mode acts.
      if (n == 1)
        SetAnsiMode(p0, code == vcSetMode);
      else if (n == 2 && p0 == kParamDecPrivate)
        SetDecMode(p1, code == vcSetMode);
      break;
    case vcSetAttr:
      SelectGraphicRendition(p);
      break;
    case vcSaveCursor:
      SaveCursor();
      break;
    case vcRestoreCursor:
      RestoreCursor();
      break;
    case vcStatusReport:
      if (n == 1) StatusReport(p0);
      break;
    // Tab counts have no lower bound, so zero or an empty count moves nothing, unlike the cursor
    // moves above.
    case vcHorzTab:
      if (n == 1)
        for (int i = 0; i < std::min(p0, b.ColCount()); ++i) b.TabForward();
      break;
    case vcVertTab:
      if (n == 1)
        for (int i = 0; i < std::min(p0, b.SVRowCount()); ++i) b.VTabForward();
      break;
    case vcIdentify:
      if (n == 1) Identify(p0);
      break;
    case vcDeleteChars:
      if (n >= 1 && p0 > 0) b.DeleteChars(p0);
      break;
    case vcDeleteLines:
      if (n >= 1 && p0 > 0) b.DeleteLines(p0);
      break;
    case vcEraseChars:
      if (n >= 1 && p0 > 0) b.EraseChars(p0);
      break;
    case vcInsertChars:
      if (n >= 1 && p0 > 0) b.InsertChars(p0);
      break;
    case vcInsertLines:
      if (n >= 1 && p0 > 0) b.InsertLines(p0);
      break;
    case vcEraseDisplay:
      if (n != 1) break;
      if (p0 == 0) b.EraseToEOW();
      else if (p0 == 1) b.EraseFromBOW();
      else if (p0 == 2) b.EraseScreen();
      break;
    case vcEraseLine:
      if (n != 1) break;
      if (p0 == 0) b.EraseToEOL();
      else if (p0 == 1) b.EraseFromBOL();
      else if (p0 == 2) b.EraseLine();
      break;
    case vcSetTabStop:
      b.SetTabStop();
      break;
    case vcClearTabs:
      if (p0 == 0) b.ClearTabStop();
      else if (p0 == 3) b.ClearAllTabStops();
      break;
    case vcNextLine:
      NextLine();
      break;
    // Index and reverse index pass true where the cursor moves pass false: on a VT100 they scroll
    // at the margin, while cursor moves stop there.
    case vcIndex:
      b.MoveDown(true);
      break;
    case vcReverseIndex:
      b.MoveUp(true);
      break;
    case vcResetTerminal:
      ResetTerminal();
      break;
    case vcScrollRegion: {
      // A missing bottom is treated like 0 and means the last row: 5 alone on a 24-row screen
      // gives the region 5..24.
      int top = p0, bottom = n >= 2 ? p1 : 0;
      if (top <= 0) top = 1;  // -1 (empty) or 0
      if (bottom <= 0) bottom = b.RowCount();
      b.SetScrollRegion(top, bottom);
      break;
    }
    case vcEnquiry:
      SendAnswerback();
      break;
    case vcBell:
      if (Terminal()) Terminal()->Bell();
      break;
    case vcBackspace:
      b.BackSpace();
      break;
    case vcLineFeed:
      b.LineFeed();
      break;
    case vcCarriageReturn:
      b.CarriageReturn();
      break;
    case vcShiftOut:
      // The G0 and G1 designations count in ANSI mode only. In VT52 mode the shifts switch between
      // two fixed sets, line drawing and US ASCII.
      b.SetCharSet(AnsiMode ? G1Set : uint8_t{tcsLineDraw});
      // Designate reads this to tell whether the set it changes is the one in use.
      ShiftedOut = true;
      break;
    case vcShiftIn:
      b.SetCharSet(AnsiMode ? G0Set : uint8_t{tcsUSASCII});
      ShiftedOut = false;
      break;
    case vcAlignTest:
      AlignTest();
      break;
    case vcDoubleHeight:
      if (n == 1) SetLineAttr(p0 == 0 ? laDoubleHeightTop : laDoubleHeightBottom);
      break;
    case vcDoubleWidth:
      SetLineAttr(laDoubleWidth);
      break;
    case vcSingleWidth:
      SetLineAttr(laNormal);
      break;
    case vcLoadLeds:
      // Parameters act in order and add up: 1;3 turns on bits 0 and 2 (0x05), while 0;2 clears
      // first and leaves 0x02.
      for (int i = 0; i < n; ++i) {
        int v = p.Param(i);
        if (v == 0) LedBits = 0;
        else if (v >= 1 && v <= 4) LedBits |= static_cast<uint8_t>(1u << (v - 1));
      }
      break;
    case vcReportParams:
      ReportParams(p);
      break;
    case vcDesignate:
      if (n == 2) Designate(p0, p1);
      break;
    default:  // vcNone, vcChar, vcSelfTest and anything unknown
      break;
  }
}

void TVT100Emulator::SetAnsiMode(int mode, bool on) {
  if (mode == 4) buffer_.SetInsertMode(on);        // IRM
  else if (mode == 20) buffer_.SetNewLineMode(on);  // LNM
}

void TVT100Emulator::SetDecMode(int mode, bool on) {
  switch (mode) {
    case 1:  // DECCKM
      CursorKeysMode = on;
      break;
    case 2:  // DECANM; the parser switches its own VT52 reading at the same time
      AnsiMode = on;
      break;
    case 3:  // DECCOLM
      // The flag guards the resize, so setting the current mode again neither touches the buffer
      // nor notifies the terminal.
      if (on != Column132Mode) {
        Column132Mode = on;
        SetColumns(on ? 132 : 80);
      }
      break;
    case 4:  // DECSCLM
      SmoothScroll = on;
      break;
    case 5:  // DECSCNM
      if (on != ReverseScreen) {
        ReverseScreen = on;
        // The cells themselves do not change, so the buffer has nothing invalid to report and the
        // repaint must be asked for here.
        FullRepaint = true;
      }
      break;
    case 6:  // DECOM; the cursor stays where it is
      if (on != OriginMode) {
        OriginMode = on;
        // Absolute addressing is the opposite of origin mode, and the two have to change together,
        // as they do in ResetTerminal.
        buffer_.SetAbsAddressing(!on);
      }
      break;
    case 7:  // DECAWM
      buffer_.SetAutoWrap(on);
      break;
    case 8:  // DECARM
      AutoRepeat = on;
      break;
    case 9:  // DECINLM
      Interlace = on;
      break;
    case kParamKeypadMode:  // ESC = / ESC >
      KeypadMode = on;
      break;
    default:
      break;
  }
}

void TVT100Emulator::SetColumns(int columns) {
  buffer_.tbSetColCount(columns);
  // The buffer is resized first, so a handler that looks at it finds the new width.
  if (Terminal()) Terminal()->ColumnsChanged(columns);
}

void TVT100Emulator::SelectGraphicRendition(const TTerminalParser& p) {
  TTerminalBuffer& b = buffer_;
  for (int i = 0; i < p.ParamCount(); ++i) {
    int v = p.Param(i);
    // Read again for each parameter, so that attributes accumulate: 1;4 ends with both bold and
    // underline set.
    uint8_t attrs = b.CharAttrs();
    switch (v) {
      case 0:
        b.SetCharAttrs(0);
        // Only 0 brings the default colours back; 22 to 28 clear single attribute bits and leave
        // the colours alone.
        b.SetForeColor(b.DefaultForeColor());
        b.SetBackColor(b.DefaultBackColor());
        break;
      case 1: b.SetCharAttrs(attrs | tcaBold); break;
      case 4: b.SetCharAttrs(attrs | tcaUnderline); break;
      case 5: b.SetCharAttrs(attrs | tcaBlink); break;
      case 7: b.SetCharAttrs(attrs | tcaReverse); break;
      case 8: b.SetCharAttrs(attrs | tcaInvisible); break;
      case 22: b.SetCharAttrs(attrs & ~tcaBold); break;
      case 24: b.SetCharAttrs(attrs & ~tcaUnderline); break;
      case 25: b.SetCharAttrs(attrs & ~tcaBlink); break;
      case 27: b.SetCharAttrs(attrs & ~tcaReverse); break;
      case 28: b.SetCharAttrs(attrs & ~tcaInvisible); break;
      default:
        if (v >= 30 && v <= 37) b.SetForeColor(kVT100Colors[v - 30]);
        else if (v >= 40 && v <= 47) b.SetBackColor(kVT100Colors[v - 40]);
        break;
    }
  }
}

void TVT100Emulator::StatusReport(int type) {
  if (type == 5) {
    SendReply("\x1b[0n");
  } else if (type == 6) {
    char reply[40];
    // Row 5, column 10 gives ESC [5;10R. Two ints take at most 11 characters each, so the text
    // always fits in the array and len is its true length.
    int len = std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", buffer_.CursorRow(), buffer_.CursorCol());
    SendReply(std::string_view(reply, static_cast<size_t>(len)));
  }
}

void TVT100Emulator::Identify(int type) {
  // The first reply names a VT100 without options; the second is what a VT52 emulation answers.
  if (type == 0) SendReply("\x1b[?1;0c");
  else if (type == 52) SendReply("\x1b/Z");
}

void TVT100Emulator::ReportParams(const TTerminalParser& p) {
  TTerminalPort* port = Port();
  // The settings are read from the port before SendReply makes its own check, so a missing port
  // has to be caught here.
  if (!port) return;
  // Request 0 is answered with code 2 and request 1 with 3; without exactly one parameter it
  // counts as 1. Request 0 at 9600 baud with 8 data bits and no parity gives ESC
  // [2;1;1;112;112;1;0x.
  int solicitation = p.ParamCount() == 1 ? std::clamp(p.Param(0), 0, 1) : 1;
  int parity = port->Parity() == pOdd ? 4 : port->Parity() == pEven ? 5 : 1;
  int bits = port->DataBits() == 8 ? 1 : 2;
  int speed;
  switch (port->Baud()) {
    case 150: speed = 32; break;
    case 300: speed = 48; break;
    case 600: speed = 56; break;
    case 1200: speed = 64; break;
    case 2400: speed = 88; break;
    case 4800: speed = 104; break;
    case 9600: speed = 112; break;
    // A rate that is not listed is reported with the code 120.
    default: speed = 120; break;
  }
  char reply[80];
  int len = std::snprintf(reply, sizeof reply, "\x1b[%d;%d;%d;%d;%d;%d;%dx", solicitation + 2, parity,
                          bits, speed, speed, 1, 0);
  SendReply(std::string_view(reply, static_cast<size_t>(len)));
}

void TVT100Emulator::SaveCursor() {
  // The values follow the order of the fields in TSavedCursor. There is one record, so a second
  // save replaces the first; modes such as wrap and origin are not part of it.
  SavedCursor = {buffer_.CharAttrs(), buffer_.BackColor(), buffer_.CharSet(),
                 buffer_.CursorCol(), buffer_.ForeColor(), buffer_.CursorRow()};
  cursorSaved_ = true;
}

void TVT100Emulator::RestoreCursor() {
  // Before any save the power-on state comes back: default rendition at row 1,
  // column 1 (the zeroed record would give black on black at row 0).
  TSavedCursor s = cursorSaved_ ? SavedCursor
                                : TSavedCursor{buffer_.DefaultCharAttrs(), buffer_.DefaultBackColor(),
                                               buffer_.DefaultCharSet(), 1, buffer_.DefaultForeColor(), 1};
  buffer_.SetCharAttrs(s.Attributes);
  buffer_.SetBackColor(s.BackColor);
  buffer_.SetCharSet(s.CharSet);
  buffer_.SetCol(s.Col);
  buffer_.SetForeColor(s.ForeColor);
  buffer_.SetRow(s.Row);
}

void TVT100Emulator::NextLine() {
  buffer_.LineFeed();
  if (!buffer_.NewLineMode()) buffer_.CarriageReturn();  // LineFeed did it in new-line mode
}

void TVT100Emulator::AlignTest() {
  uint16_t previous = buffer_.DefaultChar();
  // Erasing fills with the default character, so making it "E" for one erase fills the screen. It
  // must be put back, or later erases would also leave E's.
  buffer_.SetDefaultChar('E');
  buffer_.EraseScreen();
  buffer_.SetDefaultChar(previous);
}

void TVT100Emulator::SetLineAttr(uint8_t attr) {
  SyncLineAttrs();
  int index = buffer_.CursorRowIndex();
  // The index counts buffer rows from 0, scrollback included, and the sync above makes the array's
  // size match that count.
  if (index < 0 || index >= static_cast<int>(lineAttrs_.size())) return;
  lineAttrs_[static_cast<size_t>(index)] = attr;
  // Only the look of the row changes, not its cells, so the row is marked for painting here.
  buffer_.Invalidate(index, 0, buffer_.ColCount() - 1, index);
}

void TVT100Emulator::Designate(int g, int set) {
  uint8_t number;
  switch (set) {
    case 0: number = tcsLineDraw; break;
    case 1: number = tcsROM1; break;
    case 2: number = tcsROM2; break;
    // 65 and 66 are the character codes of "A" and "B", the final characters that select the UK
    // and US sets.
    case 65: number = tcsUK; break;
    case 66: number = tcsUSASCII; break;
    default: return;
  }
  if (g == 0) {
    G0Set = number;
    // The buffer changes at once only if this set is in use; otherwise the choice waits for the
    // next shift.
    if (!ShiftedOut) buffer_.SetCharSet(number);
  } else if (g == 1) {
    G1Set = number;
    if (ShiftedOut) buffer_.SetCharSet(number);
  }
}

// Line attributes, LedBits and SavedCursor survive a reset; so does the parser's mode.
void TVT100Emulator::ResetTerminal() {
  buffer_.ResetBuffer();
  AnsiMode = true;
  CursorKeysMode = false;
  KeypadMode = false;
  AutoRepeat = true;
  if (Column132Mode) {
    // Cleared before SetColumns, so a ColumnsChanged handler already sees the new mode. At 80
    // columns the step is skipped and the window hears nothing.
    Column132Mode = false;
    SetColumns(80);
  }
  buffer_.SetInsertMode(false);
  buffer_.SetNewLineMode(false);
  Interlace = false;
  OriginMode = false;
  buffer_.SetAbsAddressing(true);
  ReverseScreen = false;
  SmoothScroll = false;
  buffer_.SetAutoWrap(true);
  ShiftedOut = false;
  G0Set = G1Set = 0;
}

// ---- line attributes ----

void TVT100Emulator::SyncLineAttrs() const {
  // The array is mutable so that const readers such as LineAttr can bring it up to date first.
  size_t rows = static_cast<size_t>(buffer_.SVRowCount());
  if (lineAttrs_.size() == rows) return;
  // Bottom-aligned, like the buffer's planes.
  TLineAttrArray resized(rows, laNormal);
  // Growing from 24 to 100 rows moves the old entries to 76..99 behind normal ones; shrinking
  // drops entries from the top.
  size_t keep = std::min(rows, lineAttrs_.size());
  std::copy(lineAttrs_.end() - static_cast<std::ptrdiff_t>(keep), lineAttrs_.end(),
            resized.end() - static_cast<std::ptrdiff_t>(keep));
  lineAttrs_.swap(resized);
}

void TVT100Emulator::OnScroll(int count, int first, int last) {
  SyncLineAttrs();
  // Turns a 1-based screen row into an array index. With 100 buffer rows and 24 on the screen the
  // offset is 75, so row 1 is entry 76 and row 24 is entry 99.
  const int offset = buffer_.SVRowCount() - buffer_.RowCount() - 1;
  int top = first + offset, bottom = last + offset;
  if (top > bottom) std::swap(top, bottom);
  top = std::max(top, 0);
  bottom = std::min(bottom, static_cast<int>(lineAttrs_.size()) - 1);
  if (count == 0 || top > bottom) return;
  auto begin = lineAttrs_.begin() + top, end = lineAttrs_.begin() + bottom + 1;
  int band = bottom - top + 1;
  int shift = std::abs(count);
  // A shift as large as the band leaves no old entry, and the copies below would run outside the
  // band.
  if (shift >= band) {
    std::fill(begin, end, laNormal);
  } else if (count > 0) {
    // A positive count moves entries toward the top: with a band of 5 and a count of 2, entries
    // 2..4 go to 0..2, and 3 and 4 become normal.
    std::copy(begin + shift, end, begin);
    std::fill(end - shift, end, laNormal);
  } else {
    // Source and target overlap with the target further on, so the copy runs from the end; a
    // forward copy would overwrite entries before reading them.
    std::copy_backward(begin, end - shift, end);
    std::fill(begin, begin + shift, laNormal);
  }
}

uint8_t TVT100Emulator::LineAttr(int row) const {
  SyncLineAttrs();
  // The same mapping as in OnScroll. Row 0 and below are scrollback, and a row outside the buffer
  // counts as normal.
  int index = row + buffer_.SVRowCount() - buffer_.RowCount() - 1;
  if (index < 0 || index >= static_cast<int>(lineAttrs_.size())) return laNormal;
  return lineAttrs_[static_cast<size_t>(index)];
}

}  // namespace tovrik
