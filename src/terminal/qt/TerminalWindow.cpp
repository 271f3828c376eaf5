/*
 * Shows an emulator's screen in a Qt widget and links it to a communications port. Port bytes and
 * injected text share one queue, which HandleData empties on the event loop into the capture file
 * and the active emulator. The emulator's changes become update rectangles, and paintEvent later
 * draws the cells from the buffer. Keys go the other way, through the emulator's key and character
 * translation. Layout rests on geometry_: cell size, view position and scroll bars depend on each
 * other, so changes go through Relayout, RecalcCellSize or RecalcView, with inLayout_ holding off
 * the scroll bars' own signals.
 */
#include "terminal/qt/TerminalWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/CodePage437.h"
#include "terminal/qt/TerminalKeyInput.h"

namespace tovrik {

namespace {

// Half the int range leaves room to add a timer step to a counter at the limit without overflow.
constexpr int kCounterLimit = INT_MAX / 2;

// Rounds towards minus infinity for a positive b: FloorDiv(-1, 8) is -((1 + 7) / 8) = -1, where
// plain division gives 0. CellAt needs this for points left of or above the first cell.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Clears the flag on every way out of a scope.
struct TFlagGuard {
  // Held by reference, so the flag must outlive the guard. It ends up false whatever it was
  // before, so guards on one flag must not nest; RecalcView and HandleAttachRequest return early
  // when theirs is already set.
  bool& Flag;
  explicit TFlagGuard(bool& flag) : Flag(flag) { Flag = true; }
  ~TFlagGuard() { Flag = false; }
};

// The bytes a key event types: code page 437, or UTF-8 for a host that reads
// it. Without a text from the platform, Ctrl+letter types its control code and
// the editing keys their own.
std::string TypedBytes(const QKeyEvent& event, bool utf8) {
  std::string typed;
  const QString text = event.text();
  for (char32_t c : text.toStdU32String()) {
    uint8_t byte;
    // In code page 437 mode a character without a byte is dropped, unlike in pasted text, where it
    // becomes "?".
    if (utf8) {
      AppendUtf8(typed, c);
    } else if (Cp437FromUnicode(c, byte)) {
      typed += static_cast<char>(byte);
    }
  }
  // Tests the event's text, not the result: a character that was dropped must not fall through to
  // the key codes below.
  if (!text.isEmpty()) return typed;
  const int key = event.key();
  // Ctrl+C gives 'C' - 'A' + 1 = 3.
  if ((event.modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
    typed += static_cast<char>(key - Qt::Key_A + 1);
  else if (key == Qt::Key_Backspace)
    typed += '\b';
  else if (key == Qt::Key_Tab)
    typed += '\t';
  else if (key == Qt::Key_Return || key == Qt::Key_Enter)
    typed += '\r';
  else if (key == Qt::Key_Escape)
    typed += '\x1b';
  return typed;
}

}  // namespace

TCustomTerminal::TCustomTerminal(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background before a paint, so paintEvent has to cover the border, the
  // corner between the bars and the area beyond the grid itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::TabFocus);  // a click with the left button focuses as well
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  hbar_->hide();
  vbar_->hide();
  for (QScrollBar* bar : {hbar_, vbar_}) {
    bar->setFocusPolicy(Qt::NoFocus);
    // Bar values are view rows and columns, which count from 1.
    bar->setMinimum(1);
    bar->setMaximum(1);
  }
  // UpdateScrollBarRanges moves the bars itself with inLayout_ set; without this test those
  // changes would come back as scroll requests in the middle of a layout.
  connect(hbar_, &QScrollBar::valueChanged, this, [this](int v) {
    if (!inLayout_) ScrollViewTo(geometry_.ViewTopRow, v);
  });
  connect(vbar_, &QScrollBar::valueChanged, this, [this](int v) {
    if (!inLayout_) ScrollViewTo(v, geometry_.ViewLeftCol);
  });
  connect(vbar_, &QScrollBar::actionTriggered, this, [this](int action) { VerticalAction(action); });

  timer_.setInterval(kTimerMs);
  connect(&timer_, &QTimer::timeout, this, [this] { TimerTick(); });

  tty_.SetTerminal(this);
  setFont(TerminalFont());  // recomputes the cell size
  // Repeats what a font change event does, so that the fonts and cells are set up even if setFont
  // found nothing to change and sent no event.
  fonts_.SetBase(font());
  RecalcCellSize();
}

// The port is let go while the object is still whole, as its handlers and watchers call into it.
// switchingEmulator_ is set before the emulator is detached, so that EmulatorDetached does not
// bring in the plain emulator during destruction.
TCustomTerminal::~TCustomTerminal() {
  timer_.stop();
  if (port_) SetComPort(nullptr);
  CloseCapture();
  switchingEmulator_ = true;
  if (TTerminalEmulator* emulator = TTerminalSite::Emulator()) emulator->SetTerminal(nullptr);
}

// ---- port ---------------------------------------------------------------------

void TCustomTerminal::SetComPort(TComPort* port) {
  if (port == port_) return;
  if (port_) {
    // The old port loses its handler and watcher before port_ changes, because both ids mean
    // something only to the port that gave them.
    DetachHandler();
    port_->UnwatchPortState(watcherId_);
    watcherId_ = 0;
    // The master is identified by the address of the TTerminalSite part, the same one that is set
    // below; the address of the widget itself can differ under multiple inheritance.
    if (port_->MasterTerminal() == static_cast<const TTerminalSite*>(this)) port_->SetMasterTerminal(nullptr);
  }
  // Otherwise the destruction of the former port would drop the new one.
  disconnect(portDestroyed_);
  port_ = port;
  link_ = port ? std::make_unique<TComTerminalPort>(*port) : nullptr;
  // A port that is also an object of the window's toolkit says when it goes.
  if (auto* object = dynamic_cast<QObject*>(port))
    portDestroyed_ = connect(object, &QObject::destroyed, this, [this] { DropPort(); });
  if (!port_) {
    attachPending_ = active_;
    return;
  }
  watcherId_ = port_->WatchPortState([this](TPortState state) { PortStateChanged(state); });
  if (!port_->MasterTerminal()) port_->SetMasterTerminal(static_cast<const TTerminalSite*>(this));
  // Set before the request is posted, so a port that opens in the meantime also finds the attach
  // pending.
  attachPending_ = active_;
  if (active_) PostAttachRequest();
}

// The port is going away with its handlers and watchers: forget it without
// calling it.
void TCustomTerminal::DropPort() {
  port_ = nullptr;
  link_.reset();
  handlerAttached_ = false;
  attachPending_ = false;
  watcherId_ = 0;
  // A port set later is not attached until SetActive(true) is called again.
  active_ = false;
}

void TCustomTerminal::PostAttachRequest() {
  // Queued, so the attach runs from the event loop rather than inside the caller or a port
  // notification. Qt discards the call if the terminal is destroyed first.
  QMetaObject::invokeMethod(this, [this] { HandleAttachRequest(); }, Qt::QueuedConnection);
}

void TCustomTerminal::HandleAttachRequest() {
  // SetOpen below can lead back here if events are processed while the port opens; the inner call
  // then does nothing.
  if (attachGuard_) return;
  TFlagGuard guard(attachGuard_);
  if (!port_) return;
  // A closed port without AutoOpen is left closed; the request stays pending until the port
  // reports psOpen.
  if (handlerAttached_ || (!port_->Open() && !port_->AutoOpen())) {
    attachPending_ = active_;
    return;
  }
  // Cleared before opening, so that the psOpen notification caused by SetOpen does not post a
  // second request.
  attachPending_ = false;
  if (!port_->Open()) {
    try {
      port_->SetOpen(true);
    } catch (const std::exception&) {
      // Nothing to read from yet; the port's opened notification tries again.
      attachPending_ = active_;
      return;
    }
  }
  // Tested again because SetActive(false) may have come between the posting of the request and
  // this call.
  if (active_) {
    AttachHandler();
    // Bytes that came while the handler was off and nobody read (after a download
    // let go of the port) were announced to nobody: take them now rather than
    // leave them until the next ones arrive.
    if (const size_t waiting = port_->InBuffUsed())
      PortEvent({tmAvail, 0, static_cast<uint32_t>(std::min<size_t>(waiting, UINT32_MAX))});
  }
  RecalcCellSize();
  // The first attach starts the screen at its top row; a later one (after a
  // download) leaves the cursor where the host put it.
  if (!attachedOnce_) ActiveEmulator().Buffer().SetRow(1);
  attachedOnce_ = true;
}

void TCustomTerminal::AttachHandler() {
  // Makes a repeated attach harmless; a second handler would overwrite handlerId_ and the first
  // could no longer be detached.
  if (handlerAttached_ || !port_) return;
  handlerId_ = port_->AttachTriggerHandler([this](const TPortEvent& event) { PortEvent(event); }, hdMainThread);
  handlerAttached_ = true;
}

void TCustomTerminal::DetachHandler() {
  if (!handlerAttached_) return;
  if (port_) port_->DetachTriggerHandler(handlerId_);
  handlerAttached_ = false;
}

void TCustomTerminal::PortStateChanged(TPortState state) {
  if (state == psOpen) {
    if (attachPending_) PostAttachRequest();
    return;
  }
  // Any state other than psOpen takes the handler off. An active terminal stays pending, so the
  // next psOpen attaches it again.
  DetachHandler();
  attachPending_ = active_;
}

void TCustomTerminal::PortEvent(const TPortEvent& event) {
  if (event.Msg != tmAvail || event.Data == 0 || !port_) return;
  // The space is reserved for the announced count, but only what was really read is committed: if
  // 100 bytes are announced and 60 read, the queue grows by 60. With nothing read, nothing is
  // posted.
  queue_.Reserve(event.Data);
  const size_t got = port_->ReadBlock(queue_.WritePointer(), event.Data);
  queue_.Commit(got);
  if (got) PostData(csPort);
}

void TCustomTerminal::SetActive(bool active) {
  if (active == active_) return;
  attachPending_ = false;
  active_ = active;
  if (!port_) {
    // Without a port only the wish is recorded; SetComPort posts the attach for an active terminal
    // when a port arrives.
    attachPending_ = active;
  } else if (active) {
    PostAttachRequest();
  } else {
    DetachHandler();
  }
}

void TCustomTerminal::WriteToPort(std::string_view bytes) {
  // Bytes for a missing or closed port are dropped, not kept for later.
  if (link_ && link_->IsOpen() && !bytes.empty()) link_->WriteBlock(bytes.data(), bytes.size());
}

// ---- emulator -----------------------------------------------------------------

TTerminalEmulator* TCustomTerminal::Emulator() const {
  TTerminalEmulator* emulator = TTerminalSite::Emulator();
  // Callers see null when the built-in plain emulator is in use; code that needs a working
  // emulator calls ActiveEmulator instead.
  return emulator == &tty_ ? nullptr : emulator;
}

// Falls back on tty_ when none is attached, so the result can be used without a null test. The
// const_cast lets const methods share it with those that change the buffer.
TTerminalEmulator& TCustomTerminal::ActiveEmulator() const {
  TTerminalEmulator* emulator = TTerminalSite::Emulator();
  return emulator ? *emulator : const_cast<TTTYEmulator&>(tty_);
}

void TCustomTerminal::SetEmulator(TTerminalEmulator* emulator) {
  TTerminalEmulator* target = emulator ? emulator : &tty_;
  TTerminalEmulator& current = ActiveEmulator();
  if (target == &current) return;
  // Read before the switch, so that the new emulator's buffer takes over the dimensions of the old
  // screen. The selection is cleared now too, while its marks are still in the active buffer.
  const int cols = Columns(), rows = Rows(), total = ScrollbackRows();
  ClearSelection();
  {
    // Attaching the target releases the current emulator; without the flag EmulatorDetached would
    // take that for a loss and attach tty_.
    TFlagGuard switching(switchingEmulator_);
    target->SetTerminal(this);
  }
  TTerminalBuffer& buffer = target->Buffer();
  buffer.tbSetSVRowCount(total);
  buffer.tbSetRowCount(rows);
  buffer.tbSetColCount(cols);
  if (target == &tty_) ApplyPlainColors();
  RecalcCellSize();
}

void TCustomTerminal::EmulatorAttached(TTerminalEmulator* emulator) {
  if (emulator == &tty_) ApplyPlainColors();
}

void TCustomTerminal::EmulatorDetached(TTerminalEmulator* emulator) {
  // The first test covers deliberate switches and the destructor, the second keeps tty_ from
  // replacing itself.
  if (switchingEmulator_ || emulator == &tty_) return;
  // The attached emulator went away by itself: the plain one takes over.
  const TTerminalBuffer& old = emulator->Buffer();
  const int cols = old.ColCount(), rows = old.RowCount(), total = old.SVRowCount();
  {
    TFlagGuard switching(switchingEmulator_);
    tty_.SetTerminal(this);
  }
  // Only the flags are reset: the marks lie in the departing emulator's buffer, so there is
  // nothing to unmark in the new one.
  hasSelection_ = selecting_ = false;
  tty_.Buffer().tbSetSVRowCount(total);
  tty_.Buffer().tbSetRowCount(rows);
  tty_.Buffer().tbSetColCount(cols);
  RecalcCellSize();
}

void TCustomTerminal::ApplyPlainColors() {
  tty_.Buffer().SetDefaultBackColor(color_);
  tty_.Buffer().SetDefaultForeColor(fontColor_);
}

// ---- data -----------------------------------------------------------------------

void TCustomTerminal::InjectChar(uint8_t ch) {
  // Injected bytes join the queue behind port bytes already waiting, so the screen shows both in
  // order of arrival.
  queue_.Append(&ch, 1);
  PostData(csWriteChar);
}

void TCustomTerminal::InjectText(std::string_view text) {
  queue_.Append(text);
  PostData(csWriteChar);
}

void TCustomTerminal::PostData(TCharSource source) {
  QMetaObject::invokeMethod(this, [this, source] { HandleData(source); }, Qt::QueuedConnection);
}

void TCustomTerminal::HandleData(TCharSource source) {
  // Each post takes the whole queue. Three quick posts of 10 bytes give one call with 30 bytes and
  // two that find none; the 30 are consumed under the source of the first post.
  const size_t n = queue_.Count();
  if (n == 0) return;  // an earlier call took the bytes
  // Taken out first: the emulator's callbacks may inject more or pump events.
  std::vector<uint8_t> block(n);
  queue_.Read(block.data(), n);
  // Captures the raw bytes, injected ones included, before the emulator interprets them. The flush
  // hands each block to the system at once.
  if (capture_ == cmOn && captureStream_) {
    std::fwrite(block.data(), 1, n, captureStream_);
    std::fflush(captureStream_);
  }
  TTerminalEmulator& emulator = ActiveEmulator();
  emulator.ConsumeBlock(block.data(), n, source);
  // With the lazy display on, the changes wait for TimerTick, which uses byteCounter_ as one of
  // its two limits.
  if (!useLazyDisplay_ && emulator.NeedsPaint()) PaintChanges();
  byteCounter_ = static_cast<int>(std::min<size_t>(static_cast<size_t>(byteCounter_) + n, kCounterLimit));
  UpdateCaret();
  if (OnDataShown) OnDataShown(*this, source, n);
}

// ---- properties -------------------------------------------------------------------

void TCustomTerminal::SetBlinkTime(int ms) { blinkTime_ = ms > 0 && ms < 250 ? 250 : ms; }

void TCustomTerminal::SetLazyByteDelay(int bytes) {
  // A value out of range is ignored and the former one stays in force.
  if (bytes >= 1 && bytes <= 1024) lazyByteDelay_ = bytes;
}

void TCustomTerminal::SetLazyTimeDelay(int ms) {
  if (ms >= 1 && ms <= 1000) lazyTimeDelay_ = ms;
}

void TCustomTerminal::SetBorderStyle(TTerminalBorderStyle style) {
  if (style == borderStyle_) return;
  borderStyle_ = style;
  Relayout();
  update();
}

void TCustomTerminal::SetCursorType(TCursorType type) {
  cursorType_ = type;
  UpdateCaret();
}

void TCustomTerminal::SetHideScrollbars(bool on) {
  hideScrollbars_ = on;
  RecalcView();
}

void TCustomTerminal::SetMouseSelect(bool on) {
  mouseSelect_ = on;
  if (!on) {
    selecting_ = false;
    ClearSelection();
  }
}

void TCustomTerminal::SetScrollback(bool on) {
  if (on == scrollback_) return;
  scrollback_ = on;
  // Scrollback changes the lowest view row and whether the vertical bar is needed, and with it the
  // room for the cells.
  Relayout();
  update();
}

void TCustomTerminal::SetColor(uint32_t color) {
  color_ = color;
  // The plain emulator's buffer holds its own copy of the default colours; other emulators'
  // buffers are left alone.
  if (&ActiveEmulator() == &tty_) ApplyPlainColors();
  update();
}

void TCustomTerminal::SetFontColor(uint32_t color) {
  fontColor_ = color;
  if (&ActiveEmulator() == &tty_) ApplyPlainColors();
  update();
}

void TCustomTerminal::SetColumns(int columns) {
  if (columns <= 0 || columns == Columns()) return;
  ActiveEmulator().Buffer().tbSetColCount(columns);
  // The old left column may lie beyond the new width, so the view goes back to the first cell.
  geometry_.ViewLeftCol = geometry_.ViewTopRow = 1;
  Relayout();
  update();
}

void TCustomTerminal::SetRows(int rows) {
  if (rows <= 0 || rows == Rows()) return;
  ActiveEmulator().Buffer().tbSetRowCount(rows);
  Relayout();
  update();
}

void TCustomTerminal::SetScrollbackRows(int rows) {
  if (rows <= 0) return;
  ActiveEmulator().Buffer().tbSetSVRowCount(rows);
  RecalcView();
  update();
}

void TCustomTerminal::ColumnsChanged(int) {
  geometry_.ViewLeftCol = geometry_.ViewTopRow = 1;
  Relayout();
  update();
}

// ---- capture ------------------------------------------------------------------------

void TCustomTerminal::SetCapture(TCaptureMode mode) {
  // cmAppend is a way of opening, not a lasting state: capture_ becomes cmOn either way, and
  // asking to append while capturing changes nothing.
  if (mode == capture_ || (mode == cmAppend && capture_ == cmOn)) return;
  if (capture_ == cmOn) CloseCapture();
  capture_ = cmOff;
  if (mode == cmOff) return;
  // Throws if the file cannot be opened. capture_ is already cmOff at this point, so a failure
  // leaves the capture off.
  OpenCapture(mode == cmAppend);
  capture_ = cmOn;
}

void TCustomTerminal::SetCaptureFile(const std::string& name) {
  if (name == captureFile_) return;
  captureFile_ = name;
  if (capture_ != cmOn) return;
  CloseCapture();
  // SetCapture ignores the mode it is already in, so the state must be off before it is asked to
  // open again. The new file is opened with cmOn, which replaces existing contents.
  capture_ = cmOff;
  SetCapture(cmOn);
}

void TCustomTerminal::OpenCapture(bool append) {
  if (captureFile_.empty()) captureFile_ = kDefaultCaptureFile;
  // Binary mode keeps the host's bytes as they came, without line-end conversion.
  captureStream_ = std::fopen(captureFile_.c_str(), append ? "ab" : "wb");
  if (!captureStream_)
    throw ETerminalCaptureError(std::string(append ? "Cannot open capture file \"" : "Cannot create capture file \"") +
                                captureFile_ + "\": " + std::strerror(errno));
}

void TCustomTerminal::CloseCapture() {
  if (captureStream_) std::fclose(captureStream_);
  // Nulled so that a second close, as in the destructor after the capture was turned off, does
  // nothing.
  captureStream_ = nullptr;
}

// ---- timer and painting ---------------------------------------------------------------

void TCustomTerminal::TimerTick() {
  if (selecting_) {
    // The pointer is polled because a mouse held still outside the window sends no move events.
    // Each tick then scrolls by one row, and by one column if the horizontal bar is shown, and
    // extends the selection to the cell nearest the pointer.
    const QPoint pos = mapFromGlobal(QCursor::pos());
    const QRect client = ClientArea();
    int top = geometry_.ViewTopRow, left = geometry_.ViewLeftCol;
    if (hbarShown_) left += pos.x() < client.left() ? -1 : pos.x() > client.right() ? 1 : 0;
    top += pos.y() < client.top() ? -1 : pos.y() > client.bottom() ? 1 : 0;
    ScrollViewTo(top, left);
    ExtendSelection(CellAt(pos));
  }
  TTerminalEmulator& emulator = ActiveEmulator();
  if (blinkTime_ > 0) {
    blinkCounter_ += kTimerMs;
    if (blinkCounter_ > blinkTime_) {
      blinkVisible_ = !blinkVisible_;
      blinkCounter_ = 0;
      if (emulator.HasBlinkingCells()) {
        // This canvas draws nothing, it only gathers the area of the blinking runs; paintEvent
        // draws them in the phase blinkVisible_ now holds.
        TUpdateCanvas area(geometry_);
        emulator.BlinkRedraw(area, blinkVisible_);
        update(area.Area() & ClientArea());
      }
    }
  }
  if (useLazyDisplay_) {
    // The counter goes on during quiet times, so the first change after a pause is shown at the
    // next tick, while steady output is shown once lazyTimeDelay_ or lazyByteDelay_ is exceeded.
    timeCounter_ = std::min(timeCounter_ + kTimerMs, kCounterLimit);
    if (emulator.NeedsPaint() && (timeCounter_ > lazyTimeDelay_ || byteCounter_ > lazyByteDelay_)) {
      PaintChanges();
      timeCounter_ = byteCounter_ = 0;
    }
  }
  UpdateCaret();
}

void TCustomTerminal::PaintChanges() {
  // The emulator reports its changed runs to a collecting canvas. The pixels come later, when Qt
  // delivers the paint event for the united area.
  TUpdateCanvas area(geometry_);
  ActiveEmulator().PaintChanges(area);
  if (!area.Area().isEmpty()) update(area.Area() & ClientArea());
  UpdateCaret();
}

void TCustomTerminal::PostPaint() {
  // One queued call serves all requests made before it runs. In lazy mode the timer does this
  // work.
  if (useLazyDisplay_ || paintPosted_) return;
  paintPosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before painting, so that a request made during PaintChanges is posted anew and
        // not lost.
        paintPosted_ = false;
        if (ActiveEmulator().NeedsPaint()) PaintChanges();
      },
      Qt::QueuedConnection);
}

void TCustomTerminal::PaintRequested() { PostPaint(); }

QRect TCustomTerminal::CaretRect() const {
  if (cursorType_ == ctNone || !hasFocus()) return {};
  const TTerminalBuffer& buffer = ActiveEmulator().Buffer();
  QRect cell = CellRect(buffer.CursorRow(), buffer.CursorCol());
  // QRect::bottom() is the last row inside the rectangle: in a cell from 0 to 15 the underline
  // starts at 14 and covers 14 and 15.
  if (cursorType_ == ctUnderline) cell = QRect(cell.left(), cell.bottom() - 1, cell.width(), 2);
  if (!ClientArea().contains(cell.topLeft())) return {};
  return cell;
}

void TCustomTerminal::UpdateCaret() {
  const QRect caret = CaretRect();
  if (caret == caretShown_) return;
  // Both places need a repaint, the old one to remove the caret and the new one to show it. An
  // empty rectangle, meaning no caret, updates nothing.
  update(caretShown_);
  update(caret);
  caretShown_ = caret;
}

void TCustomTerminal::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect client = ClientArea();
  // The edge is two pixels wide, the border that ClientArea, FitArea and RecalcView take off.
  if (borderStyle_ == bsSingle) {
    // A sunken client edge.
    const QRect r = rect();
    painter.fillRect(r, palette().color(QPalette::Light));
    painter.fillRect(r.left(), r.top(), r.width() - 1, 1, palette().color(QPalette::Dark));
    painter.fillRect(r.left(), r.top(), 1, r.height() - 1, palette().color(QPalette::Dark));
    painter.fillRect(r.left() + 1, r.top() + 1, r.width() - 3, 1, palette().color(QPalette::Shadow));
    painter.fillRect(r.left() + 1, r.top() + 1, 1, r.height() - 3, palette().color(QPalette::Shadow));
  }
  if (hbarShown_ && vbarShown_)
    painter.fillRect(QRect(client.right() + 1, client.bottom() + 1, vbar_->width(), hbar_->height()),
                     palette().color(QPalette::Window));

  const int W = geometry_.CellWidth, H = geometry_.CellHeight;
  // Rounded up to include a cell cut off at the edge: 645 pixels with 8-pixel cells give (645 + 7)
  // / 8 = 81 columns, limited to those left of the screen from ViewLeftCol on.
  const int cols = std::min((client.width() + W - 1) / W, Columns() - geometry_.ViewLeftCol + 1);
  const int rows = std::min((client.height() + H - 1) / H, Rows() - geometry_.ViewTopRow + 1);
  const QRect grid = QRect(client.topLeft(), QSize(std::max(cols, 0) * W, std::max(rows, 0) * H)) & client;
  const QColor background = TerminalQColor(color_);
  // The strips to the right of and below the grid belong to no cell, so they are filled here.
  painter.fillRect(QRect(grid.right() + 1, client.top(), client.right() - grid.right(), client.height()), background);
  painter.fillRect(QRect(client.left(), grid.bottom() + 1, grid.width(), client.bottom() - grid.bottom()), background);

  const QRect dirty = grid & event->rect();
  if (!dirty.isEmpty()) {
    painter.setClipRect(dirty);
    const int topRow = geometry_.ViewTopRow + (dirty.top() - client.top()) / H;
    const int bottomRow = geometry_.ViewTopRow + (dirty.bottom() - client.top()) / H;
    // Double-width rows have their columns at twice the distance.
    const int offset = dirty.left() - client.left() + (geometry_.ViewLeftCol - 1) * W;
    TCellRect cells;
    // Rows of zero and below are scrollback; the oldest is Rows() - ScrollbackRows() + 1, as
    // ScrollbackRows() counts the screen's rows too.
    cells.Top = std::max(topRow, Rows() - ScrollbackRows() + 1);
    cells.Bottom = std::min(bottomRow, Rows());
    // Takes the lower of the two possible columns, so one rectangle serves both kinds of row. At
    // offset 320 with W = 8 a normal row starts at column 41 and a double-width row at 21, so Left
    // is 21. Right uses the normal width, which gives the higher column.
    cells.Left = std::max(1, offset / (2 * W) + 1);
    cells.Right = std::min(Columns(), geometry_.ViewLeftCol + (dirty.right() - client.left()) / W);
    TQtTerminalCanvas canvas(painter, geometry_, fonts_);
    TTerminalEmulator& emulator = ActiveEmulator();
    emulator.PaintClip(canvas, cells);
    // PaintClip comes first; in the hidden phase the blinking cells are then drawn over once more.
    if (!blinkVisible_ && emulator.HasBlinkingCells()) emulator.BlinkRedraw(canvas, false);
  }
  const QRect caret = CaretRect();
  // The caret can have moved without UpdateCaret being called. The updates take effect in a later
  // paint, which also covers parts outside the current one.
  if (caret != caretShown_) {
    update(caretShown_);
    update(caret);
    caretShown_ = caret;
  }
  if (!caret.isEmpty() && caret.intersects(event->rect())) {
    painter.setClipRect(event->rect());
    // Combining with white inverts the pixels below, so the character under the caret stays
    // readable. It has to come after the cells, since it works on what they left.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.fillRect(caret, Qt::white);
  }
}

// The fonts whose cells the terminal paints: its own and those of the
// character-set map.
std::vector<std::string> TCustomTerminal::CellFontNames() const {
  std::vector<std::string> names{std::string(kDefaultFontName)};
  if (auto* vt100 = dynamic_cast<TVT100Emulator*>(&ActiveEmulator())) {
    std::vector<std::string> mapped = vt100->CharSetMap().FontNames();
    names.insert(names.end(), mapped.begin(), mapped.end());
  } else {
    names.emplace_back("Terminal");  // the plain emulator's upper half
  }
  return names;
}

QSize TCustomTerminal::MeasureCell(const QFont& base, const std::vector<std::string>& names) {
  // One grid serves all the fonts, so the largest width and height win. Starting from 1 keeps the
  // cell size a valid divisor for FitCols and FitRows.
  int width = 1, height = 1;
  for (const std::string& name : names) {
    const QFontMetrics metrics(TTerminalFonts::FontFor(base, name));
    // The widest character drawn with the font: the printable ASCII characters.
    // (A scalable font's maxWidth counts its widest glyph of all, often twice a
    // cell, which would leave gaps between every character.)
    for (char c = 32; c < 127; ++c) width = std::max(width, metrics.horizontalAdvance(QLatin1Char(c)));
    height = std::max(height, metrics.height() + metrics.leading());
  }
  return {width, height};
}

void TCustomTerminal::RecalcCellSize() {
  const std::vector<std::string> names = CellFontNames();
  QFont chosen = font();
  QSize cell = MeasureCell(chosen, names);
  if (fitCellsToWindow_) {
    // The largest size of the font whose cells still fit the whole screen into
    // the window, never smaller than the font itself while that fits. Sizes go up in whole
    // pixels, and so do the cells.
    const QSize room = FitArea();
    // QFontInfo gives the size really used in pixels, even for a font set in points, whose own
    // pixelSize() is -1.
    const int first = QFontInfo(chosen).pixelSize();
    for (int size = first + 1; size <= kMaxFitPixelSize; ++size) {
      QFont bigger = chosen;
      bigger.setPixelSize(size);
      const QSize next = MeasureCell(bigger, names);
      // Stops at the first size that is too large: 80 columns in 800 pixels allow cells 10 wide,
      // and 11 would need 880.
      if (next.width() * Columns() > room.width() || next.height() * Rows() > room.height()) break;
      // A hinted size may come out narrower than the one below it: cells only grow.
      if (next.width() < cell.width() || next.height() < cell.height()) continue;
      chosen = bigger;
      cell = next;
    }
    // A window smaller than the font's screen: the largest smaller size that fits
    // (down to kMinFitPixelSize), so that the whole screen still shows.
    for (int size = first - 1; size >= kMinFitPixelSize; --size) {
      // Tested before shrinking, so a size that already fits, grown above or not, is kept. If even
      // the smallest size does not fit, RecalcView shows scroll bars.
      if (cell.width() * Columns() <= room.width() && cell.height() * Rows() <= room.height()) break;
      QFont smaller = chosen;
      smaller.setPixelSize(size);
      chosen = smaller;
      cell = MeasureCell(smaller, names);
    }
  }
  // SetBase throws away the cached fonts, so it is called only for a real change.
  if (!(chosen == fonts_.Base())) fonts_.SetBase(chosen);
  geometry_.CellWidth = cell.width();
  geometry_.CellHeight = cell.height();
  // Comes after the cell size is stored, as the bars and the view limits are worked out from it.
  RecalcView();
  update();
}

void TCustomTerminal::SetFitCellsToWindow(bool on) {
  if (on == fitCellsToWindow_) return;
  fitCellsToWindow_ = on;
  RecalcCellSize();
}

void TCustomTerminal::Relayout() {
  // In fit mode a new window or screen size calls for another font size, which ends in RecalcView
  // as well; otherwise the cells keep their size.
  if (fitCellsToWindow_)
    RecalcCellSize();
  else
    RecalcView();
}

QSize TCustomTerminal::FitArea() const {
  const int border = borderStyle_ == bsSingle ? 2 : 0;
  // Measured from the whole widget and not from ClientArea, whose size depends on bars that the
  // cell size is about to decide.
  QSize room = rect().adjusted(border, border, -border, -border).size();
  // Scrollback rows keep the vertical bar up whatever the cells.
  if (scrollback_ && ScrollbackRows() > Rows())
    room.rwidth() -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return room;
}

// ---- view -----------------------------------------------------------------------------

QRect TCustomTerminal::ClientArea() const {
  const int border = borderStyle_ == bsSingle ? 2 : 0;
  QRect area = rect().adjusted(border, border, -border, -border);
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Uses the flags, not the visibility of the bar widgets, so RecalcView can try out a combination
  // before it shows anything.
  if (vbarShown_) area.setRight(area.right() - extent);
  if (hbarShown_) area.setBottom(area.bottom() - extent);
  return area;
}

// Counts whole cells only: 645 pixels with 8-pixel cells hold 80. The max covers a window smaller
// than its border and bars, whose width would be negative.
int TCustomTerminal::FitCols() const { return std::max(0, ClientArea().width()) / geometry_.CellWidth; }
int TCustomTerminal::FitRows() const { return std::max(0, ClientArea().height()) / geometry_.CellHeight; }

int TCustomTerminal::FullyVisibleCols() const {
  return std::min(FitCols(), Columns() - geometry_.ViewLeftCol + 1);
}

int TCustomTerminal::FullyVisibleRows() const { return std::min(FitRows(), Rows() - geometry_.ViewTopRow + 1); }

QRect TCustomTerminal::CellRect(int row, int col) const {
  return QRect(geometry_.ColumnX(col, laNormal), geometry_.RowY(row), geometry_.CellWidth, geometry_.CellHeight);
}

// The view goes into the scrollback rows only with Scrollback on; a window taller
// than the screen then shows old lines above it rather than empty rows below.
int TCustomTerminal::MinViewTopRow() const { return scrollback_ ? Rows() - ScrollbackRows() + 1 : 1; }

// With 24 rows and space for 10 the last top row is 15. With space for 40 and 200 rows including
// scrollback it is max(-175, -15) = -15, which shows 16 old rows above the screen; without
// scrollback it is 1.
int TCustomTerminal::MaxViewTopRow() const { return std::max(MinViewTopRow(), Rows() - FitRows() + 1); }

int TCustomTerminal::MaxViewLeftCol() const { return std::max(1, Columns() - FitCols() + 1); }

void TCustomTerminal::RecalcView() {
  // Placing the bars can cause signals and events that lead back here; the outer call finishes the
  // layout.
  if (inLayout_) return;
  TFlagGuard guard(inLayout_);
  const TTerminalBuffer& buffer = ActiveEmulator().Buffer();
  // Showing one bar narrows the area and may call for the other. Worked out from
  // no bars, so bars are only added: starting from the bars shown before, two bars
  // could keep each other or one could swap for the other at every pass.
  hbarShown_ = vbarShown_ = false;
  // With 80 columns of 8 pixels in 645 and too many rows, the first pass adds the vertical bar; a
  // bar 16 wide leaves 629 pixels or 78 columns, so the second adds the horizontal one and the
  // third confirms both.
  for (int pass = 0; pass < 3; ++pass) {
    bool needH = FitCols() < Columns();
    bool needV = FitRows() < Rows() || (scrollback_ && ScrollbackRows() > Rows());
    if (hideScrollbars_) {
      const int col = buffer.CursorCol(), row = buffer.CursorRow();
      // In this mode a bar appears only while the cursor is outside the view in that direction,
      // which is why CursorMoved recalculates the view.
      needH = needH && (col < geometry_.ViewLeftCol || col >= geometry_.ViewLeftCol + FitCols());
      needV = needV && (row < geometry_.ViewTopRow || row >= geometry_.ViewTopRow + FitRows());
    }
    if (needH == hbarShown_ && needV == vbarShown_) break;
    hbarShown_ = needH;
    vbarShown_ = needV;
  }
  const int border = borderStyle_ == bsSingle ? 2 : 0;
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const QRect client = ClientArea();
  geometry_.Origin = client.topLeft();
  hbar_->setGeometry(border, client.bottom() + 1, client.width(), extent);
  vbar_->setGeometry(client.right() + 1, border, extent, client.height());
  hbar_->setVisible(hbarShown_);
  vbar_->setVisible(vbarShown_);
  // No empty columns or rows at the right or bottom.
  geometry_.ViewTopRow = std::clamp(geometry_.ViewTopRow, MinViewTopRow(), MaxViewTopRow());
  geometry_.ViewLeftCol = std::clamp(geometry_.ViewLeftCol, 1, MaxViewLeftCol());
  UpdateScrollBarRanges();
}

void TCustomTerminal::UpdateScrollBarRanges() {
  // Restored rather than cleared: RecalcView calls this with the flag already set and still needs
  // it afterwards, while ScrollViewTo calls it with the flag clear.
  const bool wasInLayout = inLayout_;
  inLayout_ = true;
  vbar_->setRange(MinViewTopRow(), MaxViewTopRow());
  vbar_->setPageStep(std::max(1, FitRows()));
  vbar_->setValue(geometry_.ViewTopRow);
  hbar_->setRange(1, MaxViewLeftCol());
  hbar_->setPageStep(std::max(1, FitCols()));
  hbar_->setValue(geometry_.ViewLeftCol);
  inLayout_ = wasInLayout;
}

void TCustomTerminal::ScrollViewTo(int topRow, int leftCol) {
  topRow = std::clamp(topRow, MinViewTopRow(), MaxViewTopRow());
  leftCol = std::clamp(leftCol, 1, MaxViewLeftCol());
  // Repeated requests at the limit, such as timer ticks while dragging past the last row, cause no
  // repaint.
  if (topRow == geometry_.ViewTopRow && leftCol == geometry_.ViewLeftCol) return;
  geometry_.ViewTopRow = topRow;
  geometry_.ViewLeftCol = leftCol;
  UpdateScrollBarRanges();
  update();
  UpdateCaret();
}

void TCustomTerminal::VerticalAction(int action) {
  // Only while the bar is there because the window is too short for the screen.
  if (!autoScrollback_ || FitRows() >= Rows()) return;
  const int top = geometry_.ViewTopRow;
  // A step up at row 1 switches scrollback on and moves to row 0, the newest old line. The bar
  // reports its action before its value changes, so top is still the position before the step.
  if (action == QAbstractSlider::SliderSingleStepSub && top == 1 && !scrollback_) {
    SetScrollback(true);
    ScrollViewTo(top - 1, geometry_.ViewLeftCol);
  } else if (scrollback_ && top > 1) {
    // Scrollback goes off again at a bar action that finds the view below row 1, which means the
    // user has come back to the screen.
    SetScrollback(false);
  }
}

void TCustomTerminal::CursorMoved(int row, int col) {
  PostPaint();
  if (followCursor_) FollowTo(row, col);
  if (hideScrollbars_) RecalcView();
  if (OnCursorMoved) OnCursorMoved(*this, row, col);
}

void TCustomTerminal::FollowTo(int row, int col) {
  int top = geometry_.ViewTopRow, left = geometry_.ViewLeftCol;
  // At least 1, so that a window smaller than one cell still follows the cursor.
  const int cols = std::max(1, FitCols()), rows = std::max(1, FitRows());
  if (col < left)
    left = col;
  else if (col >= left + cols)
    left = col - cols + 1;
  if (row < top)
    top = row;
  else if (row >= top + rows)
    top = row - rows + 1;
  if (top != geometry_.ViewTopRow || left != geometry_.ViewLeftCol) ScrollViewTo(top, left);
}

void TCustomTerminal::resizeEvent(QResizeEvent*) {
  Relayout();
  update();
}

void TCustomTerminal::showEvent(QShowEvent*) {
  // The search for a port and the start of the timer belong to the first showing; the timer then
  // runs on until destruction.
  if (shownOnce_) return;
  shownOnce_ = true;
  if (!port_) {
    // The first port on the same window, if there is one.
    for (QObject* child : window()->findChildren<QObject*>())
      if (auto* port = dynamic_cast<TComPort*>(child)) {
        SetComPort(port);
        break;
      }
  }
  timer_.start();
}

void TCustomTerminal::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // Drops fonts made from the old one. RecalcCellSize may then replace the base with a larger or
    // smaller size in fit mode.
    fonts_.SetBase(font());
    RecalcCellSize();
  }
  QWidget::changeEvent(event);
}

void TCustomTerminal::Bell() { QApplication::beep(); }

// ---- keyboard --------------------------------------------------------------------------

void TCustomTerminal::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers();
  // Escape ends a selection in progress and is not sent to the host.
  if (key == Qt::Key_Escape && selecting_) {
    selecting_ = false;
    ClearSelection();
    return;
  }
  const bool ctrlOnly = (mods & Qt::ControlModifier) && !(mods & (Qt::ShiftModifier | Qt::AltModifier));
  // Only with a selection do these keys copy; otherwise they go on, and Ctrl+C reaches the host as
  // its control code.
  if (ctrlOnly && (key == Qt::Key_C || key == Qt::Key_Insert) && hasSelection_) {
    CopyToClipboard();
    return;
  }
  if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
      key == Qt::Key_AltGr) {
    QWidget::keyPressEvent(event);
    return;
  }
  TTerminalEmulator& emulator = ActiveEmulator();
  if (uint16_t code = VirtualKeyFromQt(key, mods)) {
    if (event->isAutoRepeat()) code |= kKeyAutoRepeat;
    // The emulator gets the key as a code first and sets code to 0 when it has dealt with it. A
    // key it leaves alone goes on as text below.
    emulator.TranslateKey(code, ShiftStateFromQt(mods));
    if (code == 0) {  // the emulator sent the key's sequence
      if (!useLazyDisplay_ && emulator.NeedsPaint()) PaintChanges();
      UpdateCaret();
      return;
    }
  }
  const std::string typed = TypedBytes(*event, ActiveEmulator().TypesUtf8());
  if (typed.empty()) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Works byte by byte: with UTF-8 an accented letter means two OnKeyPress calls. ch is tested
  // after the handler has run, and a zero byte is not passed on.
  for (char c : typed) {
    uint8_t ch = static_cast<uint8_t>(c);
    if (OnKeyPress) OnKeyPress(*this, ch);
    if (ch) emulator.TranslateChar(ch);
  }
  if (!useLazyDisplay_ && emulator.NeedsPaint()) PaintChanges();
  UpdateCaret();
}

bool TCustomTerminal::focusNextPrevChild(bool next) {
  // Qt asks this before it delivers Tab as a key press; false lets the key reach keyPressEvent.
  if (wantAllKeys_) return false;  // Tab goes to the host
  return QWidget::focusNextPrevChild(next);
}

void TCustomTerminal::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  UpdateCaret();
}

void TCustomTerminal::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  UpdateCaret();
}

// ---- mouse selection ------------------------------------------------------------------

TCustomTerminal::TCell TCustomTerminal::CellAt(const QPoint& pos) const {
  TCell cell;
  // A point outside the window gives a cell beyond the view, which lets a drag extend past the
  // edge. The clamps below then keep it within the columns and the rows from the oldest scrollback
  // line to the last.
  cell.Col = geometry_.ViewLeftCol + FloorDiv(pos.x() - geometry_.Origin.x(), geometry_.CellWidth);
  cell.Row = geometry_.ViewTopRow + FloorDiv(pos.y() - geometry_.Origin.y(), geometry_.CellHeight);
  cell.Col = std::clamp(cell.Col, 1, Columns());
  cell.Row = std::clamp(cell.Row, Rows() - ScrollbackRows() + 1, Rows());
  return cell;
}

void TCustomTerminal::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  if (!mouseSelect_) return;
  ClearSelection();
  anchor_ = CellAt(event->position().toPoint());
  selecting_ = true;
  // TimerTick extends the selection to the anchor cell even while the mouse rests, so
  // hasSelection_ alone cannot tell a click from a drag; mouseReleaseEvent needs this flag to
  // avoid copying after a plain click.
  selectionMoved_ = false;
}

void TCustomTerminal::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return;
  selectionMoved_ = true;
  ExtendSelection(CellAt(event->position().toPoint()));
}

void TCustomTerminal::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  if (autoCopy_ && selectionMoved_ && hasSelection_) CopyToClipboard();
}

void TCustomTerminal::Select(int anchorRow, int anchorCol, int endRow, int endCol) {
  ClearSelection();
  // Limits both ends to existing cells. They may come in either order, since ExtendSelection sorts
  // them, and both end cells are included.
  const int oldest = Rows() - ScrollbackRows() + 1;
  anchor_ = {std::clamp(anchorRow, oldest, Rows()), std::clamp(anchorCol, 1, Columns())};
  ExtendSelection({std::clamp(endRow, oldest, Rows()), std::clamp(endCol, 1, Columns())});
}

void TCustomTerminal::ExtendSelection(const TCell& to) {
  // The old range is unmarked first, so a selection that shrinks leaves no marks. The ends are
  // then put in reading order: anchor (5, 10) and new end (3, 2) give the range (3, 2) to (5, 10).
  MarkSelection(false);
  const bool before = to.Row < anchor_.Row || (to.Row == anchor_.Row && to.Col < anchor_.Col);
  selFirst_ = before ? to : anchor_;
  selLast_ = before ? anchor_ : to;
  hasSelection_ = true;
  MarkSelection(true);
}

void TCustomTerminal::MarkSelection(bool selected) {
  if (!hasSelection_) return;
  TTerminalBuffer& buffer = ActiveEmulator().Buffer();
  // The selection is kept as an attribute bit in the buffer's cells. The first and last rows are
  // marked from and up to their columns, rows between them in full; columns count from 1, the
  // attribute array from 0.
  for (int row = selFirst_.Row; row <= selLast_.Row; ++row) {
    uint8_t* attrs = buffer.RowAttrs(row);
    if (!attrs) continue;
    // The host may have narrowed the screen since the selection was made.
    const int first = row == selFirst_.Row ? selFirst_.Col : 1;
    const int last = row == selLast_.Row ? std::min(selLast_.Col, Columns()) : Columns();
    for (int c = first; c <= last; ++c) {
      if (selected)
        attrs[c - 1] |= tcaSelected;
      else
        attrs[c - 1] &= static_cast<uint8_t>(~tcaSelected);
    }
  }
  UpdateRows(selFirst_.Row, selLast_.Row);
}

void TCustomTerminal::ClearSelection() {
  // Needs hasSelection_ still set, as MarkSelection does nothing without it.
  MarkSelection(false);
  hasSelection_ = false;
  // Marks the buffer scrolled away from the selection's rows go as well.
  TTerminalBuffer& buffer = ActiveEmulator().Buffer();
  for (int row = Rows() - ScrollbackRows() + 1; row <= Rows(); ++row) {
    uint8_t* attrs = buffer.RowAttrs(row);
    if (!attrs) continue;
    bool changed = false;
    for (int c = 0; c < Columns(); ++c)
      if (attrs[c] & tcaSelected) {
        attrs[c] &= static_cast<uint8_t>(~tcaSelected);
        changed = true;
      }
    // Only rows that really lost a mark are repainted, as this also runs on each click with no
    // selection present.
    if (changed) UpdateRows(row, row);
  }
}

void TCustomTerminal::UpdateRows(int top, int bottom) {
  const QRect client = ClientArea();
  update(QRect(client.left(), geometry_.RowY(top), client.width(), (bottom - top + 1) * geometry_.CellHeight) &
         client);
}

std::string TCustomTerminal::SelectedText() const {
  std::string text;
  if (!hasSelection_) return text;
  const TTerminalBuffer& buffer = ActiveEmulator().Buffer();
  for (int row = selFirst_.Row; row <= selLast_.Row; ++row) {
    // The same bounds as in MarkSelection, so the text matches the highlighted cells. Each row
    // ends in a newline, the last one and a single-row selection included.
    const int first = row == selFirst_.Row ? selFirst_.Col : 1;
    const int last = row == selLast_.Row ? std::min(selLast_.Col, Columns()) : Columns();
    text += CellsText(buffer, row, first, last);
    text += '\n';
  }
  return text;
}

void TCustomTerminal::CopyToClipboard() {
  if (!hasSelection_) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(SelectedText()));
}

void TCustomTerminal::Paste() {
  if (!pasteToScreen_ && !pasteToPort_) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  // The screen gets whole new lines, the host the CR its Enter key sends.
  const bool utf8 = ActiveEmulator().TypesUtf8();
  // Text for the screen takes the path of received data, so an open capture records it too. The
  // two destinations are independent, and with both on the text goes to each in its own encoding
  // and line ends.
  if (pasteToScreen_) InjectText(Cp437FromText(text, "\r\n"));
  if (pasteToPort_) WriteToPort(HostBytesFromText(text, "\r", utf8));
}

}  // namespace tovrik
