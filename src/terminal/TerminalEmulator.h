// The terminal emulators: TTerminalEmulator, the abstract base that owns the screen
// buffer and talks to the terminal window, and TVT100Emulator, which feeds the
// byte stream through the VT100 parser, executes each command on the buffer,
// answers the host's status and identification requests, translates key presses
// into the bytes a VT100 keyboard sends, and prepares the rows for painting.
//
// Nothing here draws: painting produces TPaintRun values (cells of one rendition,
// with the colours to use, split into pieces of one font) for a TTerminalCanvas,
// which the window implements with its toolkit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/CharWidth.h"
#include "terminal/TerminalBuffer.h"
#include "terminal/TerminalMaps.h"
#include "terminal/TerminalParser.h"
#include "terminal/TerminalPort.h"

namespace tovrik {

// Where a block of terminal input came from.
enum TCharSource : uint8_t { csUnknown = 0, csKeyboard = 1, csPort = 2, csWriteChar = 3 };

// Held modifier keys of a key press.
enum TShiftStateFlag : uint8_t { ssShift = 0x01, ssAlt = 0x02, ssCtrl = 0x04 };
using TShiftState = uint8_t;

// Bit 15 of a virtual-key code marks an auto-repeated key.
inline constexpr uint16_t kKeyAutoRepeat = 0x8000;
inline constexpr uint16_t kVirtualKeyNumLock = 144;

enum TCursorType : uint8_t { ctNone, ctUnderline, ctBlock };

// Line attributes, one per buffer row.
enum TLineAttr : uint8_t {
  laNormal = 0,
  laDoubleHeightTop = 1,
  laDoubleHeightBottom = 2,
  laDoubleWidth = 3,
};
using TLineAttrArray = std::vector<uint8_t>;

// The eight colours of SGR 30..37 and 40..47, as 0x00BBGGRR.
extern const uint32_t kVT100Colors[8];

// The character-set map's name of each character-set number of the buffer.
std::string_view CharSetName(uint8_t charSet);

class TTerminalEmulator;

// What an emulator needs of the terminal window it serves. Every operation has a
// harmless default, so a bare site (no window) serves tests and the command line.
class TTerminalSite {
 public:
  TTerminalSite() = default;
  TTerminalSite(const TTerminalSite&) = delete;
  TTerminalSite& operator=(const TTerminalSite&) = delete;
  // Detaches the emulator attached to it, which then serves no terminal.
  virtual ~TTerminalSite();

  // The emulator attached to this site; attaching another detaches it.
  TTerminalEmulator* Emulator() const { return emulator_; }

  // The port keys and replies go to; none by default.
  virtual TTerminalPort* ComPort() const { return Port; }
  // Echo sent bytes locally.
  virtual bool HalfDuplex() const { return HalfDuplexEcho; }
  // The first screen row in view (1 is the top screen row; lower values are
  // scrollback rows).
  virtual int ViewTopRow() const { return 1; }

  // The buffer's column count changed (132-column mode).
  virtual void ColumnsChanged(int columns) { (void)columns; }
  // The buffer reported a cursor move (1-based row and column).
  virtual void CursorMoved(int row, int col) {
    (void)row;
    (void)col;
  }
  // The buffer has changed cells to paint.
  virtual void PaintRequested() {}
  virtual void SetCursorType(TCursorType type) { (void)type; }
  // Persistent colour commands also change the window's background colour and
  // its font's colour.
  virtual void SetWindowColor(uint32_t color) { (void)color; }
  virtual void SetFontColor(uint32_t color) { (void)color; }
  // The system's information sound.
  virtual void Bell() {}
  // Toggles the keyboard's Num Lock state (Num Lock serves as PF1 and is put back).
  virtual void ToggleNumLock() {}
  // An emulator attached itself to this site, or detached itself from it.
  virtual void EmulatorAttached(TTerminalEmulator* emulator) { (void)emulator; }
  virtual void EmulatorDetached(TTerminalEmulator* emulator) { (void)emulator; }

  TTerminalPort* Port = nullptr;
  bool HalfDuplexEcho = false;

 private:
  friend class TTerminalEmulator;
  TTerminalEmulator* emulator_ = nullptr;
};

// ---- commands an OnProcessChar handler can add ----

enum TEmuCommand : uint8_t {
  ecNone, ecBell, ecBackspace, ecTabHorz, ecBackTabHorz, ecLF, ecCR,
  ecCursorDown, ecCursorUp, ecCursorLeft, ecCursorRight, ecCursorPos,
  ecDeleteChars, ecDeleteLines, ecInsertChars, ecInsertLines, ecEraseChars,
  ecEraseAll, ecEraseFromBOW, ecEraseFromBOL, ecEraseLine, ecEraseScreen, ecEraseToEOL,
  ecEraseToEOW,
  ecSetHorzTabStop, ecClearHorzTabStop, ecClearAllHorzTabStops, ecSetVertTabStop,
  ecClearVertTabStop, ecClearAllVertTabStops, ecTabVert, ecBackTabVert,
  ecSetScrollRegion, ecScrollRegion, ecNoScrollRegion,
  ecAbsAddress, ecNoAbsAddress, ecAutoWrap, ecNoAutoWrap, ecAutoWrapDelay, ecNoAutoWrapDelay,
  ecInsertMode, ecNoInsertMode, ecNewLineMode, ecNoNewLineMode,
  ecBackColor, ecForeColor, ecColor, ecSetCharAttr,
  ecAddBold, ecBoldOnly, ecRemoveBold, ecInvertBold,
  ecAddUnderline, ecUnderlineOnly, ecRemoveUnderline, ecInvertUnderline,
  ecAddStrikethrough, ecStrikethroughOnly, ecRemoveStrikethrough, ecInvertStrikethrough,
  ecAddBlink, ecBlinkOnly, ecRemoveBlink, ecInvertBlink,
  ecAddReverse, ecReverseOnly, ecRemoveReverse, ecInvertReverse,
  ecAddInvisible, ecInvisibleOnly, ecRemoveInvisible, ecInvertInvisible,
  ecAddSelected, ecSelectedOnly, ecRemoveSelected, ecInvertSelected,
  ecRemoveAllAttr, ecRemoveAllAttrIgnoreSelect,
  ecClearAndHome, ecHome, ecCursorEOL, ecCursorBOL, ecCursorTop, ecCursorBottom,
  ecWriteString, ecSaveCursorPos, ecRestoreCursorPos,
  ecDeviceAttributesReport, ecDeviceStatusReport, ecNEL, ecReset, ecAnswerback, ecDECALN,
  ecCursorOff, ecCursorUnderline, ecCursorBlock,
};

struct TEmuCommandParamsItem {
  std::string Name;
  std::string Value;
};

struct TEmuCommandListItem {
  TEmuCommand Command = ecNone;
  std::vector<TEmuCommandParamsItem> Params;

  TEmuCommandListItem& AddParam(std::string name, std::string value) {
    Params.push_back({std::move(name), std::move(value)});
    return *this;
  }
  // A parameter by name first, then by position, else the default. Booleans take
  // t/true/1/on/yes and f/false/0/off/no in any case; other texts give the default.
  const std::string* FindParam(std::string_view name, size_t position) const;
  bool BoolParam(std::string_view name, size_t position, bool def) const;
  int32_t IntParam(std::string_view name, size_t position, int32_t def) const;
  std::string StringParam(std::string_view name, size_t position, std::string def) const;
};

class TEmuCommandList {
 public:
  TEmuCommandListItem& AddCommand(TEmuCommand command) {
    items_.push_back({command, {}});
    return items_.back();
  }
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  const TEmuCommandListItem& operator[](size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TEmuCommandListItem> items_;
};

// Called for each received byte before the parser sees it; the handler may change
// replaceWith (to any string, also empty) and add commands, which run first.
using TOnProcessChar =
    std::function<void(TTerminalEmulator* sender, uint8_t character, std::string& replaceWith,
                       TEmuCommandList& commands, TCharSource charSource)>;

struct TSavedCursor {
  uint8_t Attributes = 0;
  uint32_t BackColor = 0;
  uint8_t CharSet = 0;
  int Col = 0;
  uint32_t ForeColor = 0;
  int Row = 0;
};

// ---- painting ----

// A piece of a run drawn with one font: Font "<Default>" is the terminal's own
// font, any other name the terminal's font with that face name. Glyphs holds one
// glyph code per cell, starting at column FirstCol.
//
// Cells that hold Unicode code points (UTF-8 input) from U+0080 up come as a
// piece of their own with Chars in place of Glyphs: one code point per cell, a
// wide character followed by kWideCharTail for its second cell. They are drawn
// from the terminal's font, the desktop's fallback fonts giving what it lacks.
struct TPaintPiece {
  std::string Font;
  std::string Glyphs;
  int FirstCol = 1;
  std::u32string Chars;
};

// Adjacent cells of one row that share foreground, background, attributes and
// character set, with the colours the painter must use.
struct TPaintRun {
  int Row = 1;        // the row being painted (1-based absolute; scrollback rows <= 0)
  int SourceRow = 1;  // the row whose cells are drawn: the row above on a
                      // double-height bottom half, drawn from one row higher and
                      // two rows tall
  int FirstCol = 1, LastCol = 1;  // 1-based, inclusive
  uint32_t TextColor = 0, FillColor = 0;
  uint8_t Attrs = 0;
  uint8_t CharSet = 0;
  uint8_t LineAttr = laNormal;  // cells are twice as wide unless laNormal
  bool Underline = false;      // a line two pixels above the cell bottom
  bool Strikethrough = false;  // a line through the middle
  std::vector<TPaintPiece> Pieces;
};

// A rectangle of cells: 1-based columns, 1-based absolute rows, inclusive.
struct TCellRect {
  int Left = 1, Top = 1, Right = 1, Bottom = 1;
};

class TTerminalCanvas {
 public:
  virtual ~TTerminalCanvas() = default;
  // Draws the run opaquely in its fill colour, then its pieces in its text colour,
  // then underline and strikethrough.
  virtual void DrawRun(const TPaintRun& run) = 0;
};

struct TBlinkRun {
  int Row;  // 1-based absolute
  int FirstCol, LastCol;
  bool operator==(const TBlinkRun&) const = default;
};

// The painter's colours for one cell: reverse XOR reverse screen XOR selected
// swaps text and fill; invisible text takes the fill colour; otherwise bold
// brightens (each channel + 128, up to 255) the fill when reversed, else the text.
void PaintColors(uint8_t attrs, uint32_t fore, uint32_t back, bool reverseScreen,
                 uint32_t& text, uint32_t& fill);

// Appends the runs of equal rendition that cells firstCol..lastCol (1-based) of
// buffer row `source` are painted in as row `row`, with their painter colours.
// `pieces` gets each run with its cells' bytes (the low byte of two-byte cells)
// and fills in the run's font pieces. Four-byte cells (code points) are split
// further into runs of cells below U+0080, which go to `pieces`, and runs of the
// others, which get one Chars piece; a wide character cut by firstCol or lastCol
// is painted whole.
void AppendPaintRuns(const TTerminalBuffer& buffer, int row, int source, uint8_t lineAttr, int firstCol,
                     int lastCol, bool reverseScreen,
                     const std::function<void(const std::string& text, TPaintRun& run)>& pieces,
                     std::vector<TPaintRun>& runs);

// The characters of cells firstCol..lastCol (1-based, clipped to the row) of row r
// (1-based absolute) as UTF-8: the code page 437 glyph of each byte cell, the code
// point of each four-byte cell (a wide character once). Empty for a row outside
// the buffer.
std::string CellsText(const TTerminalBuffer& buffer, int r, int firstCol, int lastCol);

// ---- emulators ----

class TTerminalEmulator {
 public:
  TTerminalEmulator();
  virtual ~TTerminalEmulator();
  TTerminalEmulator(const TTerminalEmulator&) = delete;
  TTerminalEmulator& operator=(const TTerminalEmulator&) = delete;

  // In slot order.
  // True when the buffer has invalid rectangles or TakeCursorMoved returns true.
  virtual bool NeedsPaint();
  // Attaches to the site (detaching from the previous one); nullptr detaches.
  virtual void SetTerminal(TTerminalSite* terminal);
  virtual void ClearScreen();
  virtual void ClearAll();
  // Local echo through ConsumeBlock when echo is set and the terminal is half
  // duplex; then the byte goes to the port when it is there and open.
  virtual void SendChar(uint8_t ch, bool echo, TCharSource source);
  virtual void BlinkRedraw(TTerminalCanvas& canvas, bool visible);
  virtual bool HasBlinkingCells() const;
  // Text typed or pasted for the host goes as UTF-8 (else as code page 437).
  virtual bool TypesUtf8() const { return false; }
  // key is a virtual-key code (bit 15: auto-repeated); set to 0 when handled.
  virtual void TranslateKey(uint16_t& key, TShiftState shift);
  virtual void TranslateChar(uint8_t& ch);
  virtual void PaintChanges(TTerminalCanvas& canvas);
  virtual void PaintClip(TTerminalCanvas& canvas, const TCellRect& clip);
  virtual void ConsumeBlock(const uint8_t* data, size_t length, TCharSource source);

  void ConsumeBlock(std::string_view data, TCharSource source = csPort) {
    ConsumeBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size(), source);
  }

  TTerminalSite* Terminal() const { return terminal_; }
  TTerminalBuffer& Buffer() { return buffer_; }
  const TTerminalBuffer& Buffer() const { return buffer_; }

  std::string Answerback = "VT100term";
  // The answerback goes out at most once in this time, however many ENQ bytes
  // come (a binary stream shown by mistake holds one in every 256 bytes).
  std::chrono::milliseconds AnswerbackInterval{1000};
  TOnProcessChar OnProcessChar;
  TSavedCursor SavedCursor;

 protected:
  // Writes a reply to the port, only when there is an open port and this
  // emulator's terminal is its master terminal.
  // True when it went out.
  bool SendReply(std::string_view reply);
  // The answerback as a reply, within AnswerbackInterval.
  void SendAnswerback();
  TTerminalPort* Port() const { return terminal_ ? terminal_->ComPort() : nullptr; }

  TTerminalBuffer buffer_;

 private:
  TTerminalSite* terminal_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> lastAnswerback_;
};

class TVT100Emulator : public TTerminalEmulator {
 public:
  // Loads its keyboard and character-set maps from the "VT100KeyMap" and
  // "VT100CharSet" resources.
  TVT100Emulator();
  ~TVT100Emulator() override;

  bool NeedsPaint() override;
  void BlinkRedraw(TTerminalCanvas& canvas, bool visible) override;
  bool HasBlinkingCells() const override { return !BlinkRuns.empty(); }
  void TranslateKey(uint16_t& key, TShiftState shift) override;
  void TranslateChar(uint8_t& ch) override;
  void PaintChanges(TTerminalCanvas& canvas) override;
  void PaintClip(TTerminalCanvas& canvas, const TCellRect& clip) override;
  void ConsumeBlock(const uint8_t* data, size_t length, TCharSource source) override;
  using TTerminalEmulator::ConsumeBlock;

  // Executes one parser command with the parser's parameters.
  void RunCommand(uint8_t code, const TTerminalParser& params);
  // Executes the commands of an OnProcessChar handler.
  void RunEmuCommands(const TEmuCommandList& commands);

  // The runs of a row's cells first..last (clipped to the row, and to its first
  // half on double-width and double-height rows), appended to runs.
  void PaintRow(int row, int firstCol, int lastCol, std::vector<TPaintRun>& runs);
  void RebuildBlinkRuns();

  // How the bytes of the host's text are read: code page 437 (the default), where
  // each byte is one cell as received, or UTF-8, where the buffer's cells hold
  // Unicode code points (four-byte cells), malformed sequences show as U+FFFD, a
  // sequence split across blocks is joined, wide characters take two cells and
  // zero-width marks none. Escape sequences are read the same way in both.
  // Switching keeps the screen (characters the byte cells cannot hold show "?").
  bool Utf8() const { return utf8_; }
  void SetUtf8(bool on);
  // The host reads UTF-8: what SetUtf8 chose.
  bool TypesUtf8() const override { return utf8Setting_; }

  // The program's own text (blocks from csWriteChar) is code page 437 whatever
  // SetUtf8 chose for the host, and may switch its reading for what follows:
  // kSelectUtf8 to UTF-8, kSelectDefaultCharset back to code page 437. The reader
  // shows a UTF-8 message so. The host's blocks are read as SetUtf8 chose. Once UTF-8 has been
  // selected the cells stay code points (code page 437 bytes are placed as their
  // Unicode characters), so text already on the screen keeps its characters.
  // In data from the host these sequences are read as always.
  static constexpr std::string_view kSelectUtf8 = "\x1b%G";
  static constexpr std::string_view kSelectDefaultCharset = "\x1b%@";

  const TVT100Parser& Parser() const { return parser_; }
  TKeyboardMapping& KeyboardMap() { return keyMap_; }
  TCharSetMapping& CharSetMap() { return charSetMap_; }
  const TCharSetMapping& CharSetMap() const { return charSetMap_; }

  // Line attribute of a row (1-based absolute).
  uint8_t LineAttr(int row) const;
  const TLineAttrArray& LineAttrs() const {
    SyncLineAttrs();
    return lineAttrs_;
  }

  bool DisplayUpperASCII = false;
  bool AnsiMode = true;
  bool CursorKeysMode = false;
  bool KeypadMode = false;  // application keypad
  bool AutoRepeat = true;
  bool Column132Mode = false;
  bool SmoothScroll = false;
  bool Interlace = false;
  bool ReverseScreen = false;
  bool OriginMode = false;
  uint8_t G0Set = 0, G1Set = 0;
  bool ShiftedOut = false;
  uint8_t LedBits = 0;
  bool FullRepaint = false;
  std::vector<TBlinkRun> BlinkRuns;

 private:
  void PlaceHighChar(uint8_t ch);
  [[gnu::noinline]] void PlaceUtf8Byte(uint8_t ch);
  [[gnu::noinline]] void PlaceCodePoint(char32_t c);
  void SetMode(bool on);
  void SetAnsiMode(int mode, bool on);
  void SetDecMode(int mode, bool on);
  void SetColumns(int columns);
  void SelectGraphicRendition(const TTerminalParser& p);
  void StatusReport(int type);
  void Identify(int type);
  void ReportParams(const TTerminalParser& p);
  void SaveCursor();
  void RestoreCursor();
  void NextLine();
  void AlignTest();
  void SetLineAttr(uint8_t attr);
  void Designate(int g, int set);
  void ResetTerminal();
  void RunEmuCommand(const TEmuCommandListItem& item);
  // Follows a change of the buffer's total row count (bottom-aligned).
  void SyncLineAttrs() const;
  void OnScroll(int count, int first, int last);
  void PaintRows(TTerminalCanvas& canvas, int top, int bottom, int left, int right);
  void Send(uint8_t ch, bool echo) { SendChar(ch, echo, csKeyboard); }

  TVT100Parser parser_;
  TKeyboardMapping keyMap_;
  TCharSetMapping charSetMap_;
  mutable TLineAttrArray lineAttrs_;
  [[gnu::always_inline]] inline void FeedByte(uint8_t ch);

  bool cursorSaved_ = false;
  void FeedBlock(const uint8_t* data, size_t length, TCharSource source);
  void SelectCharset(bool utf8);

  bool utf8_ = false;         // how bytes are read now
  bool utf8Setting_ = false;  // what SetUtf8 chose
  bool programUtf8_ = false;  // the program's own text is UTF-8 (kSelectUtf8 seen last)
  TUtf8Decoder utf8Decoder_;
  std::vector<TPaintRun> runs_;  // reused by every paint
};

// Bytes of the key sequence for a token's value, decoded: "\e" and "\x1B" are ESC,
// "\xHH" any byte ("?" when HH are not hex digits), a decoded CR is followed by LF
// in new-line mode, any other backslash pair is sent as it stands. Plain
// characters are echoed until the first ESC; CR and backslash pairs always are.
struct TKeyByte {
  uint8_t Byte;
  bool Echo;
  bool operator==(const TKeyByte&) const = default;
};
std::vector<TKeyByte> DecodeKeySequence(std::string_view sequence, bool newLineMode);

}  // namespace tovrik
