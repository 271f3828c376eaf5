// The terminal window: TCustomTerminal holds the behaviour, TTerminal is the
// window the main window places. It takes bytes from its communications port and
// from the program itself (InjectChar, InjectText), queues them, hands them block
// by block to its emulator, paints the emulator's runs, shows the caret, scrolls
// the view, selects and copies text, and turns keys into bytes for the port.
//
// Work that must not run inside the port's callbacks (attaching to the port,
// interpreting data) is deferred by queued calls to the window itself, which run
// in the order they were made. Everything runs on the window's thread.
#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ComPort.h"
#include "terminal/ByteQueue.h"
#include "terminal/ComTerminalPort.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TtyEmulator.h"
#include "terminal/qt/TerminalPainter.h"

class QScrollBar;

namespace tovrik {

enum TCaptureMode : uint8_t { cmOff, cmOn, cmAppend };
enum TTerminalBorderStyle : uint8_t { bsNone, bsSingle };

// Creating or opening the capture file failed.
class ETerminalCaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomTerminal : public QWidget, public TTerminalSite {
  Q_OBJECT

 public:
  using TCursorMovedEvent = std::function<void(TCustomTerminal& sender, int row, int col)>;
  // A typed character; setting it to 0 consumes it.
  using TKeyPressEvent = std::function<void(TCustomTerminal& sender, uint8_t& key)>;
  // A block of bytes from that source has been interpreted.
  using TDataShownEvent = std::function<void(TCustomTerminal& sender, TCharSource source, size_t count)>;

  static constexpr const char* kDefaultCaptureFile = "TERMINAL.CAP";
  static constexpr int kTimerMs = 100;

  explicit TCustomTerminal(QWidget* parent = nullptr);
  ~TCustomTerminal() override;

  // ---- port and emulator ----------------------------------------------------
  TComPort* ComPortInterface() const { return port_; }
  TTerminalPort* ComPort() const override { return link_.get(); }
  // The port keys go to and data come from; nullptr for none. The caller keeps the
  // port alive while it is set (or sets another first); a port that is a QObject
  // is let go of by itself when it is destroyed.
  void SetComPort(TComPort* port);

  // The attached emulator; nullptr while only the plain emulator is in use.
  TTerminalEmulator* Emulator() const;
  // The emulator in use, the plain one included.
  TTerminalEmulator& ActiveEmulator() const;
  // Attaches the emulator (nullptr: the plain one) and carries the column, row and
  // total row counts over to its buffer. The emulator must outlive its attachment.
  void SetEmulator(TTerminalEmulator* emulator);

  // ---- data -----------------------------------------------------------------
  // Interpreted later, when the queued data call runs, exactly like received bytes.
  void InjectChar(uint8_t ch);
  void InjectText(std::string_view text);
  const TByteQueue& ReceiveQueue() const { return queue_; }

  // ---- properties -----------------------------------------------------------
  bool Active() const { return active_; }
  void SetActive(bool active);
  bool AutoCopy() const { return autoCopy_; }
  void SetAutoCopy(bool on) { autoCopy_ = on; }
  bool AutoScrollback() const { return autoScrollback_; }
  void SetAutoScrollback(bool on) { autoScrollback_ = on; }
  // 0 or less: no blinking; 1..249 become 250.
  int BlinkTime() const { return blinkTime_; }
  void SetBlinkTime(int ms);
  TTerminalBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TTerminalBorderStyle style);
  TCaptureMode Capture() const { return capture_; }
  // Raises ETerminalCaptureError when the file cannot be created or opened.
  void SetCapture(TCaptureMode mode);
  const std::string& CaptureFile() const { return captureFile_; }
  void SetCaptureFile(const std::string& name);
  int Columns() const { return ActiveEmulator().Buffer().ColCount(); }
  // Values of 0 or less and the current value are ignored; the buffer refuses 1.
  void SetColumns(int columns);
  int Rows() const { return ActiveEmulator().Buffer().RowCount(); }
  void SetRows(int rows);
  int ScrollbackRows() const { return ActiveEmulator().Buffer().SVRowCount(); }
  void SetScrollbackRows(int rows);
  TCursorType CursorType() const { return cursorType_; }
  void SetCursorType(TCursorType type) override;
  bool FollowCursor() const { return followCursor_; }
  void SetFollowCursor(bool on) { followCursor_ = on; }
  bool HalfDuplex() const override { return HalfDuplexEcho; }
  void SetHalfDuplex(bool on) { HalfDuplexEcho = on; }
  bool HideScrollbars() const { return hideScrollbars_; }
  void SetHideScrollbars(bool on);
  // Accepted range 1..1024; other values are ignored.
  int LazyByteDelay() const { return lazyByteDelay_; }
  void SetLazyByteDelay(int bytes);
  // Accepted range 1..1000 ms; other values are ignored.
  int LazyTimeDelay() const { return lazyTimeDelay_; }
  void SetLazyTimeDelay(int ms);
  bool MouseSelect() const { return mouseSelect_; }
  void SetMouseSelect(bool on);
  bool PasteToPort() const { return pasteToPort_; }
  void SetPasteToPort(bool on) { pasteToPort_ = on; }
  bool PasteToScreen() const { return pasteToScreen_; }
  void SetPasteToScreen(bool on) { pasteToScreen_ = on; }
  bool Scrollback() const { return scrollback_; }
  void SetScrollback(bool on);
  bool UseLazyDisplay() const { return useLazyDisplay_; }
  void SetUseLazyDisplay(bool on) { useLazyDisplay_ = on; }
  bool WantAllKeys() const { return wantAllKeys_; }
  void SetWantAllKeys(bool on) { wantAllKeys_ = on; }
  bool FreezeScrollBack() const { return freezeScrollBack_; }
  void SetFreezeScrollBack(bool on) { freezeScrollBack_ = on; }
  // The background outside the cells and the plain emulator's default background;
  // the font colour is its default foreground. 0x00BBGGRR.
  uint32_t Color() const { return color_; }
  void SetColor(uint32_t color);
  uint32_t FontColor() const { return fontColor_; }
  void SetFontColor(uint32_t color) override;
  // The cells grow with the window: the font is then the largest size of Font
  // (never smaller than Font itself, unless the window is too small for Font's
  // screen) whose cells fit the whole screen into the window, and the cell size
  // follows that font. Off: the cells are Font's.
  bool FitCellsToWindow() const { return fitCellsToWindow_; }
  void SetFitCellsToWindow(bool on);
  // The font the cells are painted with: Font, or its size that fits the window.
  const QFont& CellFont() const { return fonts_.Base(); }

  TCursorMovedEvent OnCursorMoved;
  TKeyPressEvent OnKeyPress;
  TDataShownEvent OnDataShown;

  // ---- view -------------------------------------------------------------------
  int CellWidth() const { return geometry_.CellWidth; }
  int CellHeight() const { return geometry_.CellHeight; }
  int ViewTopRow() const override { return geometry_.ViewTopRow; }
  int ViewLeftCol() const { return geometry_.ViewLeftCol; }
  // Columns and rows that fit whole, each limited to those left from the view origin.
  int FullyVisibleCols() const;
  int FullyVisibleRows() const;
  // The window area of a normal-width cell (row 1-based absolute).
  QRect CellRect(int row, int col) const;
  // The area inside the border and the scroll bars.
  QRect ClientArea() const;
  QScrollBar* HorizontalScrollBar() const { return hbar_; }
  QScrollBar* VerticalScrollBar() const { return vbar_; }
  // Scrolls the view (clamped to its range), as the scroll bars do.
  void ScrollViewTo(int topRow, int leftCol);

  // ---- selection and clipboard ------------------------------------------------
  bool HasSelection() const { return hasSelection_; }
  // Selects from the anchor cell to the end cell in reading order (rows 1-based
  // absolute), as a mouse drag does.
  void Select(int anchorRow, int anchorCol, int endRow, int endCol);
  void ClearSelection();
  // The selected cells' characters row by row as UTF-8, each row ended by "\n".
  std::string SelectedText() const;
  void CopyToClipboard();
  // Writes the clipboard text into the terminal (PasteToScreen) and/or to the port
  // (PasteToPort).
  void Paste();

  // One tick of the 100 ms timer (the timer runs while the window is shown).
  void TimerTick();
  QTimer& RefreshTimer() { return timer_; }
  bool BlinkVisible() const { return blinkVisible_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

  // TTerminalSite
  void ColumnsChanged(int columns) override;
  void CursorMoved(int row, int col) override;
  void PaintRequested() override;
  void SetWindowColor(uint32_t color) override { SetColor(color); }
  void Bell() override;
  void EmulatorAttached(TTerminalEmulator* emulator) override;
  void EmulatorDetached(TTerminalEmulator* emulator) override;

 private:
  struct TCell {
    int Row = 1, Col = 1;
  };

  void PostAttachRequest();
  void HandleAttachRequest();
  void AttachHandler();
  void DetachHandler();
  void PortStateChanged(TPortState state);
  void DropPort();
  void PortEvent(const TPortEvent& event);
  void PostData(TCharSource source);
  void PostPaint();
  void WriteToPort(std::string_view bytes);
  void HandleData(TCharSource source);

  void PaintChanges();
  void UpdateCaret();
  QRect CaretRect() const;
  void RecalcCellSize();
  void RecalcView();
  // After a change of the window's size or the screen's: the cell size when it
  // follows the window, else the view.
  void Relayout();
  std::vector<std::string> CellFontNames() const;
  // The cell of a font: the widest printable ASCII advance and the tallest line
  // over the fonts of the names, each made from Base.
  static QSize MeasureCell(const QFont& Base, const std::vector<std::string>& Names);
  // The room for cells inside the border when no scroll bar is needed.
  QSize FitArea() const;
  // Whole columns and rows of the client area, not limited by the view origin.
  int FitCols() const;
  int FitRows() const;
  void UpdateScrollBarRanges();
  int MinViewTopRow() const;
  int MaxViewTopRow() const;
  int MaxViewLeftCol() const;
  void VerticalAction(int action);
  void FollowTo(int row, int col);

  TCell CellAt(const QPoint& pos) const;
  void ExtendSelection(const TCell& to);
  void MarkSelection(bool selected);
  void UpdateRows(int top, int bottom);
  void CloseCapture();
  void OpenCapture(bool append);
  void ApplyPlainColors();

  // port
  TComPort* port_ = nullptr;
  std::unique_ptr<TComTerminalPort> link_;  // the emulator's face of port_
  QMetaObject::Connection portDestroyed_;
  int handlerId_ = 0;
  int watcherId_ = 0;
  bool handlerAttached_ = false;
  bool attachPending_ = false;
  bool attachGuard_ = false;
  bool attachedOnce_ = false;
  bool shownOnce_ = false;

  // emulator
  TTTYEmulator tty_;
  bool switchingEmulator_ = false;

  TByteQueue queue_;
  std::vector<uint8_t> block_;  // the bytes of the data call being handled

  // properties
  bool active_ = true;
  bool autoCopy_ = true;
  bool autoScrollback_ = true;
  int blinkTime_ = 500;
  TTerminalBorderStyle borderStyle_ = bsSingle;
  TCaptureMode capture_ = cmOff;
  std::string captureFile_ = kDefaultCaptureFile;
  std::FILE* captureStream_ = nullptr;
  TCursorType cursorType_ = ctBlock;
  bool followCursor_ = true;
  bool hideScrollbars_ = false;
  int lazyByteDelay_ = 200;
  int lazyTimeDelay_ = 100;
  bool mouseSelect_ = true;
  bool pasteToPort_ = false;
  bool pasteToScreen_ = false;
  bool scrollback_ = false;
  bool useLazyDisplay_ = true;
  bool wantAllKeys_ = true;
  bool freezeScrollBack_ = true;
  uint32_t color_ = kTerminalBlack;
  uint32_t fontColor_ = kTerminalSilver;
  bool fitCellsToWindow_ = false;
  // Sizes tried for FitCellsToWindow end here: a cell of a large screen.
  static constexpr int kMaxFitPixelSize = 160;
  static constexpr int kMinFitPixelSize = 6;

  // display
  TCellGeometry geometry_;
  TTerminalFonts fonts_;
  QTimer timer_;
  int byteCounter_ = 0;
  int timeCounter_ = 0;
  int blinkCounter_ = 0;
  bool blinkVisible_ = true;
  bool paintPosted_ = false;
  bool inLayout_ = false;
  bool hbarShown_ = false;
  bool vbarShown_ = false;
  QRect caretShown_;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;

  // selection
  TCell anchor_, selFirst_, selLast_;
  bool selecting_ = false;
  bool selectionMoved_ = false;
  bool hasSelection_ = false;
  QPoint lastMouse_;
};

class TTerminal : public TCustomTerminal {
  Q_OBJECT

 public:
  explicit TTerminal(QWidget* parent = nullptr) : TCustomTerminal(parent) {}
};

}  // namespace tovrik
