/*
 * Keeps a terminal's screen and scrollback as five planes of equal rows and columns (characters,
 * character sets, attributes, two colours) and carries out the cursor, editing and scrolling
 * operations on them. Each plane is a ring of rows: scrolling the whole array turns an origin, and
 * columns that come back into view are filled when their row is next used. The screen is the last
 * rows of the planes, and the scrollback lies above it. Writing and erasing go through the cursor
 * and the work area, then widen one invalid rectangle, which the painter takes and thereby resets.
 * The current rendition doubles as each plane's fill value, so it has to be set before rows are
 * blanked.
 */
#include "terminal/TerminalBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tovrik {

namespace {

// Items per row so that a row takes a multiple of 4 bytes.
int StrideFor(int cols, int itemSize) {
  // The result counts items, not bytes: 81 columns give 84 one-byte items, 82 two-byte items or 81
  // four-byte items. Planes of different item size can therefore have different spare columns at
  // the same width.
  switch (itemSize) {
    case 1: return (cols + 3) & ~3;
    case 2: return (cols + 1) & ~1;
    default: return cols;
  }
}

uint32_t MaskItem(uint32_t value, int itemSize) {
  switch (itemSize) {
    case 1: return value & 0xFFu;
    case 2: return value & 0xFFFFu;
    default: return value;
  }
}

}  // namespace

// ---- TTerminalArray --------------------------------------------------------

TTerminalArray::TTerminalArray(int itemSize)
    : itemSize_(itemSize == 2 || itemSize == 4 ? itemSize : 1) {}

// Cells already stored keep their value; the new one is used by later blanking, inserting,
// deleting and widening. Masking keeps it equal to what a cell of this size can hold.
void TTerminalArray::SetDefaultItem(uint32_t value) { defaultItem_ = MaskItem(value, itemSize_); }

// from and count are in items, and nothing is clipped here, so callers pass a range that lies
// within the stride.
void TTerminalArray::FillRow(uint8_t* row, int from, int count) const {
  if (count <= 0) return;
  switch (itemSize_) {
    case 1:
      std::memset(row + from, static_cast<int>(defaultItem_), static_cast<size_t>(count));
      break;
    case 2:
      std::fill_n(reinterpret_cast<uint16_t*>(row) + from, count, static_cast<uint16_t>(defaultItem_));
      break;
    default:
      std::fill_n(reinterpret_cast<uint32_t*>(row) + from, count, defaultItem_);
      break;
  }
}

// Fills the whole stride, hidden columns included, so a row that was waiting for revealed columns
// has nothing left to wait for. It is then marked current, and staleRows_ drops by one to stay
// equal to the number of rows still behind.
void TTerminalArray::BlankRow(int row) {
  const int phys = PhysRow(row);
  FillRow(StoredRow(phys), 0, stride_);
  if (staleRows_ != 0 && widths_->RowWidening[phys] != widths_->Widening) {
    widths_->RowWidening[phys] = widths_->Widening;
    --staleRows_;
  }
}

// Brings one storage row up to date after the array was widened within its stride. A column
// revealed after the row's last refit still holds old cells, so it gets the fill recorded when it
// was revealed; other columns are left alone. With a row at widening 1 and columns 80..99 shown at
// widening 2, just those twenty are filled. The row must be stale on entry, since staleRows_ is
// decremented without a test.
void TTerminalArray::RefitSlow(int phys) const {
  TWidthHistory& h = *widths_;
  const uint32_t since = h.RowWidening[phys];
  uint8_t* row = StoredRow(phys);
  for (int c = 0; c < cols_; ++c) {
    if (h.ShownAt[c] <= since) continue;
    const uint32_t v = h.ShowFill[c];
    switch (itemSize_) {
      case 1: row[c] = static_cast<uint8_t>(v); break;
      case 2: reinterpret_cast<uint16_t*>(row)[c] = static_cast<uint16_t>(v); break;
      default: reinterpret_cast<uint32_t*>(row)[c] = v; break;
    }
  }
  h.RowWidening[phys] = h.Widening;
  --staleRows_;
  ++rowsRefitted_;
}

// Both column bounds are inclusive and are cut to the row; a row outside the array or an empty
// range does nothing.
void TTerminalArray::ClearItems(int row, int from, int to) {
  if (row < 0 || row >= rows_) return;
  from = std::max(from, 0);
  to = std::min(to, cols_ - 1);
  if (from > to) return;
  if (from == 0 && to == cols_ - 1)
    BlankRow(row);  // nothing of the row is kept, so it need not be brought up to date
  else
    FillRow(Row(row), from, to - from + 1);
}

void TTerminalArray::Clear() {
  origin_ = 0;
  for (int r = 0; r < rows_; ++r) BlankRow(r);
}

// Cells right of the deleted ones move left and the gap at the row's end gets the fill value. With
// 80 columns, n = 3 at column 10 moves 13..79 to 10..76 and blanks 77..79. A larger n is cut to
// the cells that remain, which keeps the move length from going negative.
void TTerminalArray::DeleteItems(int n, int row, int col) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || n <= 0) return;
  n = std::min(n, cols_ - col);
  uint8_t* p = Row(row);
  const size_t sz = static_cast<size_t>(itemSize_);
  std::memmove(p + col * sz, p + (col + n) * sz, (cols_ - col - n) * sz);
  FillRow(p, cols_ - n, n);
}

// The reverse of DeleteItems: cells from col on move right, the last n fall off the row and the
// opened gap gets the fill value.
void TTerminalArray::InsertItems(int n, int row, int col) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || n <= 0) return;
  n = std::min(n, cols_ - col);
  uint8_t* p = Row(row);
  const size_t sz = static_cast<size_t>(itemSize_);
  std::memmove(p + (col + n) * sz, p + col * sz, (cols_ - col - n) * sz);
  FillRow(p, col, n);
}

// count is in items of this array's size, and data must hold that many; what would pass the right
// edge is dropped.
void TTerminalArray::WriteItems(const void* data, int count, int col, int row) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || count <= 0 || !data) return;
  count = std::min(count, cols_ - col);
  std::memcpy(Row(row) + static_cast<size_t>(col) * itemSize_, data,
              static_cast<size_t>(count) * itemSize_);
}

// A positive count moves rows up and blanks the bottom of the band, a negative one moves them down
// and blanks the top. The bounds are inclusive, may come in either order and are cut to the array.
void TTerminalArray::ScrollRows(int count, int first, int last) {
  if (count == 0 || rows_ == 0) return;
  if (first > last) std::swap(first, last);
  first = std::max(first, 0);
  last = std::min(last, rows_ - 1);
  if (first > last) return;
  const int band = last - first + 1;
  // INT32_MIN has no positive counterpart, so it is taken as a full band instead of being negated.
  const int shift = count > 0 ? count : (count == INT32_MIN ? band : -count);
  if (shift >= band) {
    for (int r = first; r <= last; ++r) BlankRow(r);
    return;
  }
  const size_t rb = RowBytes();
  uint8_t* base = bytes();
  if (first == 0 && last == rows_ - 1) {
    // The whole array: turn the row origin instead of moving every row.
    if (count > 0) {
      // The slots that held the rows scrolled out become the rows at the other end and must be
      // blanked. With 24 rows, origin 23 and count 1 the origin becomes 0, and slot 23, the former
      // top row, is the new bottom row. The width state needs no care here because no cells change
      // slot.
      origin_ = (origin_ + shift) % rows_;
      for (int r = rows_ - shift; r < rows_; ++r) BlankRow(r);
    } else {
      // Adding rows_ first keeps the left side of the remainder from going negative.
      origin_ = (origin_ + rows_ - shift) % rows_;
      for (int r = 0; r < shift; ++r) BlankRow(r);
    }
    return;
  }
  // The width state belongs to the storage slot, not to the cells, so the rows
  // of the band are brought up to date before any of them moves.
  if (staleRows_ != 0)
    for (int r = first; r <= last; ++r) Row(r);
  int n = band - shift;
  if (count > 0) {
    // Rows first + shift .. last move to first .. last - shift, in runs that are
    // contiguous in storage for both source and destination.
    int src = first + shift, dst = first;
    // A run stops where source or destination reaches the end of storage. With 24 rows, origin 20
    // and band 2..10 moving up by one, 8 rows go in runs of 1, 1 and 6. Going from the top down
    // reads each source row before it is overwritten, and memmove covers the overlap inside a run.
    while (n > 0) {
      const int ps = PhysRow(src), pd = PhysRow(dst);
      const int run = std::min({n, rows_ - ps, rows_ - pd});
      std::memmove(base + pd * rb, base + ps * rb, run * rb);
      src += run;
      dst += run;
      n -= run;
    }
    for (int r = last - shift + 1; r <= last; ++r) BlankRow(r);
  } else {
    // Rows first .. last - shift move to first + shift .. last, from the bottom up.
    int srcEnd = last - shift, dstEnd = last;
    // Here the runs extend backwards to slot 0, hence ps + 1 and pd + 1. Starting at the bottom is
    // needed because the destination lies below the source: from the top, rows would be
    // overwritten before they were moved.
    while (n > 0) {
      const int ps = PhysRow(srcEnd), pd = PhysRow(dstEnd);
      const int run = std::min({n, ps + 1, pd + 1});
      std::memmove(base + (pd - run + 1) * rb, base + (ps - run + 1) * rb, run * rb);
      srcEnd -= run;
      dstEnd -= run;
      n -= run;
    }
    for (int r = first; r < first + shift; ++r) BlankRow(r);
  }
}

// Compares after masking, so values that differ only in bits a cell cannot hold count as equal.
// Row() first gives a stale row its revealed columns, so fill values recorded earlier are replaced
// too. The default item itself is not changed.
void TTerminalArray::ReplaceItems(uint32_t oldItem, uint32_t newItem) {
  oldItem = MaskItem(oldItem, itemSize_);
  newItem = MaskItem(newItem, itemSize_);
  if (oldItem == newItem) return;
  for (int r = 0; r < rows_; ++r) {
    uint8_t* p = Row(r);
    switch (itemSize_) {
      case 1: std::replace(p, p + cols_, static_cast<uint8_t>(oldItem), static_cast<uint8_t>(newItem)); break;
      case 2: {
        auto* q = reinterpret_cast<uint16_t*>(p);
        std::replace(q, q + cols_, static_cast<uint16_t>(oldItem), static_cast<uint16_t>(newItem));
        break;
      }
      default: {
        auto* q = reinterpret_cast<uint32_t*>(p);
        std::replace(q, q + cols_, oldItem, newItem);
        break;
      }
    }
  }
}

// Keeps the bottom rows and the left columns, since the newest lines are at the bottom. Growing
// from 24 to 30 rows puts old row 0 at row 6 under six blank rows; shrinking drops rows from the
// top. Sizes of zero or less and an unchanged size do nothing.
void TTerminalArray::ResizeArray(int rows, int cols) {
  if (rows <= 0 || cols <= 0 || (rows == rows_ && cols == cols_)) return;
  TTerminalArray fresh(itemSize_);
  // The fill value has to be in place before Clear(), which writes it into the new rows.
  fresh.defaultItem_ = defaultItem_;
  fresh.rows_ = rows;
  fresh.cols_ = cols;
  fresh.stride_ = StrideFor(cols, itemSize_);
  fresh.rowBytes_ = static_cast<size_t>(fresh.stride_) * itemSize_;
  // The storage counts 4-byte words; StrideFor makes the row size a multiple of 4, so the division
  // is exact and rows of 4-byte items are aligned.
  fresh.words_.resize(static_cast<size_t>(rows) * fresh.RowBytes() / 4);
  fresh.Clear();
  const int keepRows = std::min(rows, rows_);
  const size_t keepBytes = static_cast<size_t>(std::min(cols, cols_)) * itemSize_;
  for (int i = 0; i < keepRows; ++i)
    std::memcpy(fresh.Row(rows - keepRows + i), Row(rows_ - keepRows + i), keepBytes);
  // Taken after the copy, because reading the old rows through Row() may refit some and raise the
  // count.
  fresh.rowsRefitted_ = rowsRefitted_;
  *this = std::move(fresh);
}

// Narrowing changes just cols_ and leaves the hidden cells in storage. Widening within the stride
// touches no row either: it records which columns appeared and with what fill, and each row
// catches up when next used. Going 132, 80, 132 columns thus marks columns 80..131 and moves no
// cells.
void TTerminalArray::SetColCount(int cols) {
  if (cols <= 0 || cols == cols_ || rows_ == 0) return;
  if (cols > stride_) {
    // Wider than the storage: new storage, every row copied once.
    rowsRefitted_ += rows_;
    ResizeArray(rows_, cols);
    return;
  }
  if (cols > cols_) {
    if (widths_ && widths_->Widening == UINT32_MAX) {
      // The counter would wrap: bring every row up to date and count afresh.
      for (int r = 0; r < rows_; ++r) Row(r);
      widths_.reset();
    }
    if (!widths_) {
      widths_ = std::make_unique<TWidthHistory>();
      widths_->ShownAt.assign(stride_, 0);
      widths_->ShowFill.assign(stride_, 0);
      widths_->RowWidening.assign(rows_, 0);
    }
    TWidthHistory& h = *widths_;
    ++h.Widening;
    // The counter has just risen, so each row is now behind it, including rows that had caught up
    // with an earlier widening.
    staleRows_ = rows_;
    std::fill(h.ShownAt.begin() + cols_, h.ShownAt.begin() + cols, h.Widening);
    // The fill is remembered per column because the default item may change before a row is
    // refitted.
    std::fill(h.ShowFill.begin() + cols_, h.ShowFill.begin() + cols, defaultItem_);
  }
  cols_ = cols;
}

// Row() brings the row up to date before its address is given out, so the caller never sees cells
// left over from an earlier width. Positions outside the array give nullptr.
void* TTerminalArray::GetItemPtr(int row, int col) {
  if (words_.empty() || row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
  return Row(row) + static_cast<size_t>(col) * itemSize_;
}

const void* TTerminalArray::GetItemPtr(int row, int col) const {
  if (words_.empty() || row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
  return Row(row) + static_cast<size_t>(col) * itemSize_;
}

// A position outside the array reads as 0, which cannot be told apart from a cell that holds 0.
uint32_t TTerminalArray::Item(int row, int col) const {
  const void* p = GetItemPtr(row, col);
  if (!p) return 0;
  switch (itemSize_) {
    case 1: return *static_cast<const uint8_t*>(p);
    case 2: return *static_cast<const uint16_t*>(p);
    default: return *static_cast<const uint32_t*>(p);
  }
}

void TTerminalArray::SetItem(int row, int col, uint32_t value) {
  void* p = GetItemPtr(row, col);
  if (!p) return;
  switch (itemSize_) {
    case 1: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(value); break;
    case 2: *static_cast<uint16_t*>(p) = static_cast<uint16_t>(value); break;
    default: *static_cast<uint32_t*>(p) = value; break;
  }
}

uint8_t* TTerminalArray::RowData(int row) {
  if (words_.empty() || row < 0 || row >= rows_) return nullptr;
  return Row(row);
}

const uint8_t* TTerminalArray::RowData(int row) const {
  if (words_.empty() || row < 0 || row >= rows_) return nullptr;
  return Row(row);
}

// ---- TTerminalBuffer -------------------------------------------------------

template <typename Fn>
void TTerminalBuffer::ForEachPlane(Fn fn) {
  // Every structural change goes through here so that the five planes keep the same rows and
  // columns.
  fn(chars_);
  fn(charSets_);
  fn(attrsPlane_);
  fn(foreColors_);
  fn(backColors_);
}

TTerminalBuffer::TTerminalBuffer(bool wideChars) : chars_(wideChars ? 2 : 1) {
  // The fill values come before ResizeArray, which blanks the new rows with them.
  chars_.SetDefaultItem(defChar_);
  charSets_.SetDefaultItem(charSet_);
  attrsPlane_.SetDefaultItem(attrs_);
  foreColors_.SetDefaultItem(fore_);
  backColors_.SetDefaultItem(back_);
  ForEachPlane([&](TTerminalArray& a) { a.ResizeArray(svRowCount_, colCount_); });
  hTabs_.assign(colCount_, 0);
  vTabs_.assign(rowCount_, 0);
  ResetTabStops();
  regionTop_ = ScreenTop();
  regionBottom_ = svRowCount_ - 1;
  SetWorkArea();
  curRow_ = ScreenTop();
  curCol_ = 0;
  cursorMoved_ = true;
  InvalidateScreen();
}

TTerminalBuffer::~TTerminalBuffer() = default;

// The work area is the band in which line feeds, wraps and line edits scroll: the region while one
// is in use, otherwise the screen. It has to be recomputed whenever the region, the row counts or
// useScrollRegion_ change.
void TTerminalBuffer::SetWorkArea() {
  if (useScrollRegion_) {
    waTop_ = regionTop_;
    waHeight_ = regionBottom_ - regionTop_ + 1;
  } else {
    waTop_ = ScreenTop();
    waHeight_ = rowCount_;
  }
}

void TTerminalBuffer::ResetTabStops() {
  std::fill(hTabs_.begin(), hTabs_.end(), 0);
  // Stops at columns 0, 8, 16 and so on; vertical stops start out empty.
  for (size_t c = 0; c < hTabs_.size(); c += 8) hTabs_[c] = 1;
  std::fill(vTabs_.begin(), vTabs_.end(), 0);
}

// ---- sizes ----

void TTerminalBuffer::tbSetColCount(int n) {
  // An unchanged width returns before anything else, so the cursor and the pending wrap stay as
  // they are.
  if (n == colCount_) return;
  if (n < 2) throw ETerminalBufferError("TTerminalBuffer.tbSetColCount: new count too small");
  // Added columns get no tab stops until one is set or the stops are reset.
  hTabs_.resize(n, 0);
  ForEachPlane([&](TTerminalArray& a) { a.SetColCount(n); });
  colCount_ = n;
  InvalidateScreen();
  wrapPending_ = false;
  // The cursor may be beyond the new right edge, so it goes home in both cases; turning the region
  // off does that itself.
  if (useScrollRegion_)
    UseScrollRegion(false);
  else
    SetCursor(ScreenTop(), 0);
}

void TTerminalBuffer::tbSetRowCount(int n) {
  // The screen cannot be taller than the planes; such a request is ignored, while one below 2
  // throws. The planes are not resized: a taller screen reaches up into the scrollback. With 100
  // rows in all, going from 24 to 50 moves the screen top from index 76 to 50.
  if (n == rowCount_ || n > svRowCount_) return;
  if (n < 2) throw ETerminalBufferError("TTerminalBuffer.tbSetRowCount: new count too small");
  if (useScrollRegion_) UseScrollRegion(false);
  vTabs_.resize(n, 0);
  rowCount_ = n;
  regionTop_ = ScreenTop();
  regionBottom_ = svRowCount_ - 1;
  SetWorkArea();
  if (curRow_ < ScreenTop()) curRow_ = ScreenTop();
  wrapPending_ = false;
  CursorChanged();  // the reported row changes with the screen even if the index stays
  InvalidateScreen();
}

// ResizeArray keeps the bottom rows, so each surviving line's index shifts by delta and the region
// and cursor follow it. Going from 100 to 50 rows moves a cursor at index 90 to 40.
void TTerminalBuffer::tbSetSVRowCount(int n) {
  if (n == svRowCount_) return;
  if (n < 2) throw ETerminalBufferError("TTerminalBuffer.tbSetSVRowCount: new count too small");
  const int delta = n - svRowCount_;
  if (n < rowCount_) {
    rowCount_ = n;
    vTabs_.resize(n, 0);
  }
  ForEachPlane([&](TTerminalArray& a) { a.ResizeArray(n, colCount_); });
  // ScreenTop() depends on this count, so it is updated before the region is clamped.
  svRowCount_ = n;
  // The region stays on the same screen rows, cut to the screen if it shrank.
  regionTop_ = std::clamp(regionTop_ + delta, ScreenTop(), n - 1);
  regionBottom_ = std::clamp(regionBottom_ + delta, regionTop_, n - 1);
  SetWorkArea();
  curRow_ = std::clamp(curRow_ + delta, 0, n - 1);
  CursorChanged();
  InvalidateScreen();
}

// ---- cursor ----

int TTerminalBuffer::CursorRow() const {
  // Rows are numbered from 1, counted from the screen's top with absolute addressing and from the
  // work area's top otherwise.
  return absAddressing_ ? curRow_ - ScreenTop() + 1 : curRow_ - waTop_ + 1;
}

int TTerminalBuffer::CursorCol() const { return curCol_ + 1; }

// The sum is made in long long so that an extreme row number cannot overflow before it is clamped.
// The limits are those of the whole buffer, not of the screen.
int TTerminalBuffer::RowIndexFor(int r) const {
  const long long base = absAddressing_ ? ScreenTop() : waTop_;
  return static_cast<int>(std::clamp<long long>(base + r - 1, 0, svRowCount_ - 1));
}

void TTerminalBuffer::CursorChanged() {
  cursorMoved_ = true;
  if (CursorHook) CursorHook(CursorRow(), CursorCol());
}

// An unchanged position returns without calling the hook. It leaves wrapPending_ alone, so callers
// that end a pending wrap clear it themselves.
void TTerminalBuffer::SetCursor(int row, int col) {
  if (row == curRow_ && col == curCol_) return;
  curRow_ = row;
  curCol_ = col;
  CursorChanged();
}

void TTerminalBuffer::SetRow(int r) {
  // Even a position that stays where it is ends a pending wrap.
  wrapPending_ = false;
  if (r == CursorRow()) return;
  SetCursor(RowIndexFor(r), curCol_);
}

void TTerminalBuffer::SetCol(int c) {
  wrapPending_ = false;
  if (c == CursorCol()) return;
  SetCursor(curRow_, static_cast<int>(std::clamp<long long>(c - 1LL, 0, colCount_ - 1)));
}

void TTerminalBuffer::GotoRowCol(int r, int c) {
  SetRow(r);
  SetCol(c);
}

void TTerminalBuffer::ScrollUpForNewLine() {
  // Without a region the band reaches up to the oldest scrollback line, so the top
  // screen line becomes the newest scrollback line.
  ScrollRows(1, useScrollRegion_ ? waTop_ : 0, WorkBottom());
}

// The top of the work area acts as a margin: on it the cursor stays and the area scrolls down if
// asked. A cursor already above the area moves freely up to the top of the screen and never
// scrolls.
void TTerminalBuffer::MoveUp(bool scroll) {
  wrapPending_ = false;
  if (curRow_ > waTop_ || (curRow_ < waTop_ && curRow_ > ScreenTop()))
    SetCursor(curRow_ - 1, curCol_);
  else if (curRow_ == waTop_ && scroll)
    ScrollRows(-1, waTop_, WorkBottom());
}

// Mirrors MoveUp at the bottom margin: a cursor below the work area moves down to the last row
// without scrolling.
void TTerminalBuffer::MoveDown(bool scroll) {
  wrapPending_ = false;
  if (curRow_ < WorkBottom() || (curRow_ > WorkBottom() && curRow_ < svRowCount_ - 1))
    SetCursor(curRow_ + 1, curCol_);
  else if (curRow_ == WorkBottom() && scroll)
    ScrollUpForNewLine();
}

void TTerminalBuffer::MoveRight(bool wrap, bool scroll) {
  wrapPending_ = false;
  if (curCol_ < WorkRight()) {
    SetCursor(curRow_, curCol_ + 1);
  } else if (wrap) {
    // At the right edge of the bottom margin a wrap needs scroll: the text moves up and the cursor
    // returns to column 0 of the same row. Without scroll the cursor stays on the last column.
    if (curRow_ == WorkBottom()) {
      if (scroll) {
        ScrollUpForNewLine();
        SetCursor(curRow_, 0);
      }
    } else if (curRow_ < svRowCount_ - 1) {
      SetCursor(curRow_ + 1, 0);
    }
  }
}

void TTerminalBuffer::MoveLeft(bool wrap, bool scroll) {
  wrapPending_ = false;
  if (curCol_ > 0) {
    SetCursor(curRow_, curCol_ - 1);
  } else if (wrap) {
    if (curRow_ == waTop_) {
      if (scroll) {
        ScrollRows(-1, waTop_, WorkBottom());
        SetCursor(curRow_, WorkRight());
      }
    } else if (curRow_ > 0) {
      SetCursor(curRow_ - 1, WorkRight());
    }
  }
}

void TTerminalBuffer::CarriageReturn() {
  wrapPending_ = false;
  SetCursor(curRow_, 0);
}

void TTerminalBuffer::BackSpace() {
  wrapPending_ = false;
  if (curCol_ > 0) SetCursor(curRow_, curCol_ - 1);
}

void TTerminalBuffer::LineFeed() {
  if (newLineMode_) CarriageReturn();
  MoveDown(true);
}

void TTerminalBuffer::TabForward() {
  wrapPending_ = false;
  // The search starts one column on, so a cursor standing on a stop moves to the next one: with
  // stops every 8 columns, 3 goes to 8 and 8 goes to 16. If none is left it ends on the last
  // column.
  int c = curCol_ + 1;
  while (c < WorkRight() && !hTabs_[c]) ++c;
  SetCursor(curRow_, std::min(c, WorkRight()));
}

void TTerminalBuffer::TabBack() {
  int c = curCol_ - 1;
  while (c > 0 && !hTabs_[c]) --c;
  SetCursor(curRow_, std::max(c, 0));
}

// Columns are counted from 1 here and from 0 in hTabs_; numbers outside the screen have no stop.
bool TTerminalBuffer::HasTabStop(int col) const {
  return col >= 1 && col <= colCount_ && hTabs_[col - 1];
}

bool TTerminalBuffer::HasVTabStop(int row) const {
  return row >= 1 && row <= rowCount_ && vTabs_[row - 1];
}

void TTerminalBuffer::VTabForward() {
  wrapPending_ = false;
  // Vertical stops belong to screen rows, so the plane index is converted before each test. With
  // no stop on the way the cursor ends on the bottom row of the work area.
  int r = curRow_ + 1;
  while (r < WorkBottom() && !HasVTabStop(r - ScreenTop() + 1)) ++r;
  SetCursor(std::min(r, WorkBottom()), curCol_);
}

void TTerminalBuffer::VTabBack() {
  wrapPending_ = false;
  int r = curRow_ - 1;
  while (r > waTop_ && !HasVTabStop(r - ScreenTop() + 1)) --r;
  SetCursor(std::max(r, waTop_), curCol_);
}

// ---- tab stops ----

void TTerminalBuffer::SetTabStop() { hTabs_[curCol_] = 1; }
void TTerminalBuffer::ClearTabStop() { hTabs_[curCol_] = 0; }
void TTerminalBuffer::ClearAllTabStops() { std::fill(hTabs_.begin(), hTabs_.end(), 0); }

void TTerminalBuffer::SetVTabStop() {
  // vTabs_ covers the screen rows alone, so a cursor row above the screen gives a negative index
  // and is ignored.
  const int i = curRow_ - ScreenTop();
  if (i >= 0 && i < rowCount_) vTabs_[i] = 1;
}

void TTerminalBuffer::ClearVTabStop() {
  const int i = curRow_ - ScreenTop();
  if (i >= 0 && i < rowCount_) vTabs_[i] = 0;
}

void TTerminalBuffer::ClearAllVTabStops() { std::fill(vTabs_.begin(), vTabs_.end(), 0); }

// ---- writing and editing ----

// Before cells are written at the cursor: in insert mode they push the row's
// cells right; a row that waits for columns brought into view takes them.
inline void TTerminalBuffer::MakeRoom(int cells) {
  if (insertMode_) {
    ForEachPlane([&](TTerminalArray& a) { a.InsertItems(cells, curRow_, curCol_); });
    Invalidate(curRow_, curCol_, WorkRight(), curRow_);
  }
  // Each plane is asked because their strides differ: going from 81 to 84 columns reuses storage
  // in one-byte planes but reallocates four-byte ones. The refit must precede the store, or a
  // later one would put the fill over a character written in a revealed column.
  if ((chars_.StaleRows() | charSets_.StaleRows() | attrsPlane_.StaleRows() | foreColors_.StaleRows() |
       backColors_.StaleRows()) != 0)
    RefitRow(curRow_);
}

void TTerminalBuffer::PlaceChar(uint32_t ch) {
  // Taking the wrap first makes insertion and writing happen on the new line. On 80 columns with
  // delayed wrap, character 80 leaves the cursor on the last column and character 81 moves it on.
  // With autowrap off this just ends the wait, and the last cell is overwritten.
  if (wrapPending_) MoveRight(autoWrap_, true);  // clears the pending wrap
  MakeRoom(1);
  // The cursor is always inside the planes, so the cell is written directly. All
  // addresses are taken before the first store, which could otherwise alias the
  // members and force them to be read again.
  const int row = curRow_, col = curCol_;
  const int charSize = chars_.ItemSize();
  if (charSize == 4) [[unlikely]]
    SplitWideCharAt(row, col);
  const uint8_t charSet = charSet_, attrs = attrs_;
  const uint32_t fore = fore_, back = back_;
  uint8_t* const sp = charSets_.At<1>(row, col);
  uint8_t* const ap = attrsPlane_.At<1>(row, col);
  uint8_t* const fp = foreColors_.At<4>(row, col);
  uint8_t* const bp = backColors_.At<4>(row, col);
  if (charSize == 1) [[likely]] {
    *chars_.At<1>(row, col) = static_cast<uint8_t>(ch);
  } else if (charSize == 2) {
    const uint16_t narrow = static_cast<uint16_t>(ch);
    std::memcpy(chars_.At<2>(row, col), &narrow, sizeof narrow);
  } else {
    std::memcpy(chars_.At<4>(row, col), &ch, sizeof ch);
  }
  *sp = charSet;
  *ap = attrs;
  std::memcpy(fp, &fore, sizeof fore);
  std::memcpy(bp, &back, sizeof back);
  InvalidateCell(row, col);
  if (col < WorkRight()) {
    // The usual case, MoveRight's first branch without the call.
    curCol_ = col + 1;
    CursorChanged();
  } else if (wrapDelay_) {
    // The cursor has not moved, so no change is reported; the next character or cursor command
    // decides what becomes of the wrap.
    wrapPending_ = true;
  } else {
    MoveRight(autoWrap_, true);
  }
}

// Sets the four planes other than the character plane. It neither refits the row nor invalidates
// the cell, so the caller does both.
void TTerminalBuffer::WriteRendition(int row, int col) {
  const uint8_t charSet = charSet_, attrs = attrs_;
  const uint32_t fore = fore_, back = back_;
  uint8_t* const sp = charSets_.At<1>(row, col);
  uint8_t* const ap = attrsPlane_.At<1>(row, col);
  uint8_t* const fp = foreColors_.At<4>(row, col);
  uint8_t* const bp = backColors_.At<4>(row, col);
  *sp = charSet;
  *ap = attrs;
  std::memcpy(fp, &fore, sizeof fore);
  std::memcpy(bp, &back, sizeof back);
}

// A cell about to be written that holds one half of a wide character leaves the
// other half as a blank, so that no half character stays on the screen. Only
// four-byte planes hold wide characters.
void TTerminalBuffer::SplitWideCharAt(int row, int col) {
  // A wide character is recognised by the tail marker in its second cell. If this cell is the
  // tail, the first half to its left is blanked; if the next cell is a tail, this one is the first
  // half and the tail is blanked. The cell itself is left to the caller.
  uint8_t* const cell = chars_.At<4>(row, col);
  uint32_t here, next = 0;
  std::memcpy(&here, cell, sizeof here);
  if (col + 1 < colCount_) std::memcpy(&next, cell + 4, sizeof next);
  if (here == kWideCharTail) [[unlikely]] {
    if (col > 0) BlankWideHalf(row, col - 1);
  } else if (next == kWideCharTail) [[unlikely]] {
    BlankWideHalf(row, col + 1);
  }
}

void TTerminalBuffer::BlankWideHalf(int row, int col) {
  // Just the character is replaced; the cell keeps its colours and attributes.
  const uint32_t space = defChar_;
  std::memcpy(chars_.At<4>(row, col), &space, sizeof space);
  InvalidateCell(row, col);
}

void TTerminalBuffer::PlaceWideChar(uint32_t ch) {
  // Narrower cells have no tail marker, so the character takes one cell there and PlaceChar cuts
  // it to the cell size.
  if (chars_.ItemSize() != 4 || colCount_ < 2) {
    PlaceChar(ch);
    return;
  }
  if (wrapPending_) MoveRight(autoWrap_, true);
  if (curCol_ == WorkRight()) {
    if (autoWrap_) {
      // Only one column is left: it stays blank and the character starts the
      // next line, as the text would read.
      PlaceChar(defChar_);
      MoveRight(true, true);  // the pending wrap, taken now
    } else {
      // Without wrapping the character takes the last two columns.
      SetCursor(curRow_, curCol_ - 1);
    }
  }
  wrapPending_ = false;
  MakeRoom(2);
  const int row = curRow_, col = curCol_;
  // Both cells are checked before either is written. With wide characters in 4-5 and 6-7 and a new
  // one going to 5-6, the first call blanks 4 and the second blanks 7.
  SplitWideCharAt(row, col);
  SplitWideCharAt(row, col + 1);
  std::memcpy(chars_.At<4>(row, col), &ch, sizeof ch);
  std::memcpy(chars_.At<4>(row, col + 1), &kWideCharTail, sizeof kWideCharTail);
  WriteRendition(row, col);
  WriteRendition(row, col + 1);
  Invalidate(row, col, col + 1, row);
  // The cursor moves past both cells; on the last column it waits on the second
  // one, as after any character written there.
  if (col + 1 < WorkRight()) {
    // On 80 columns a character at 76 leaves the cursor on 78 and one at 77 leaves it on 79 with
    // no wrap pending. One at 78 fills the row, so the cursor waits on 79.
    SetCursor(row, col + 2);
  } else {
    SetCursor(row, col + 1);
    if (wrapDelay_)
      wrapPending_ = true;
    else
      MoveRight(autoWrap_, true);
  }
}

// Rebuilds the character plane with another cell size; any size other than 1, 2 or 4 counts as 1.
// convert maps the stored values to the new encoding, and without it they are kept. A value the
// new cell cannot hold becomes a question mark, as 0x20AC does in one byte.
void TTerminalBuffer::SetCharSize(int size, const std::function<uint32_t(uint32_t)>& convert) {
  if (size != 1 && size != 2 && size != 4) size = 1;
  if (size == chars_.ItemSize()) return;
  const uint32_t limit = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFF;
  TTerminalArray resized(size);
  resized.SetDefaultItem(defChar_);
  resized.ResizeArray(svRowCount_, colCount_);
  for (int r = 0; r < svRowCount_; ++r)
    for (int c = 0; c < colCount_; ++c) {
      uint32_t v = chars_.Item(r, c);
      if (v == kWideCharTail && chars_.ItemSize() == 4) {
        // A wide character's second cell: narrower cells have no wide characters.
        if (size != 4) v = defChar_;
      } else if (convert) {
        v = convert(v);
      }
      if (v > limit && !(size == 4 && v == kWideCharTail)) v = '?';
      resized.SetItem(r, c, v);
    }
  chars_ = std::move(resized);
  InvalidateScreen();
}

// Out of the per-character path: needed only after a widening.
void TTerminalBuffer::RefitRow(int row) {
  // Asking for the row's address is what refits it; the pointer is not needed.
  ForEachPlane([&](TTerminalArray& a) { a.RowData(row); });
}

// The per-character write inlined into the loop: a run of text costs no call per
// character.
[[gnu::flatten]] void TTerminalBuffer::PlaceChars(const uint8_t* chars, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) PlaceChar(chars[i]);
}

void TTerminalBuffer::PlaceText(std::string_view s) {
  // The cast matters where char is signed: 0xE9 would otherwise widen to 0xFFFFFFE9 and be stored
  // so in wider cells.
  for (char c : s) PlaceChar(static_cast<uint8_t>(c));
}

// The cells take the planes' fill values, which follow the current rendition, so erased text shows
// the current colours and attributes rather than the defaults.
void TTerminalBuffer::ClearCells(int row, int from, int to) {
  if (from > to) return;
  ForEachPlane([&](TTerminalArray& a) { a.ClearItems(row, from, to); });
  Invalidate(row, from, to, row);
}

void TTerminalBuffer::ClearRows(int first, int last) {
  // A reversed range means nothing to clear and is not swapped. EraseToEOW on the last row and
  // EraseFromBOW on the first screen row rely on this.
  if (first > last) return;
  for (int r = first; r <= last; ++r)
    ForEachPlane([&](TTerminalArray& a) { a.ClearItems(r, 0, colCount_ - 1); });
  Invalidate(first, 0, colCount_ - 1, last);
}

void TTerminalBuffer::EraseToEOL() {
  wrapPending_ = false;
  ClearCells(curRow_, curCol_, WorkRight());
}

void TTerminalBuffer::EraseFromBOL() {
  wrapPending_ = false;
  ClearCells(curRow_, 0, curCol_);
}

void TTerminalBuffer::EraseLine() {
  wrapPending_ = false;
  ClearCells(curRow_, 0, WorkRight());
}

void TTerminalBuffer::EraseToEOW() {
  wrapPending_ = false;
  ClearCells(curRow_, curCol_, colCount_ - 1);
  ClearRows(curRow_ + 1, svRowCount_ - 1);
}

void TTerminalBuffer::EraseFromBOW() {
  wrapPending_ = false;
  ClearCells(curRow_, 0, curCol_);
  ClearRows(ScreenTop(), curRow_ - 1);
}

void TTerminalBuffer::EraseScreen() {
  wrapPending_ = false;
  // The screen is scrolled out, not overwritten, so its lines pass into the scrollback. With 100
  // rows and a 24-row screen, rows 76..99 move to 52..75 and the 24 oldest are lost. The cursor
  // stays where it is.
  ScrollRows(rowCount_, 0, svRowCount_ - 1);
}

// Unlike EraseScreen this blanks the scrollback as well and moves the cursor to row 1, column 1 in
// the current addressing mode.
void TTerminalBuffer::EraseAll() {
  wrapPending_ = false;
  ForEachPlane([](TTerminalArray& a) { a.Clear(); });
  GotoRowCol(1, 1);
  InvalidateScreen();
}

void TTerminalBuffer::EraseChars(int n) {
  wrapPending_ = false;
  int row = curRow_, col = curCol_;
  // The count runs on into following rows: on 80 columns, 10 characters from column 75 clear
  // 75..79 and then 0..4 below. It stops at the bottom of the work area, and the cursor does not
  // move.
  while (n > 0) {
    const int take = std::min(n, WorkRight() - col + 1);
    ClearCells(row, col, col + take - 1);
    n -= take;
    ++row;
    col = 0;
    if (row > WorkBottom() || row >= svRowCount_) break;
  }
}

void TTerminalBuffer::DeleteChars(int n) {
  wrapPending_ = false;
  if (n <= 0) return;
  // Cut to the cells from the cursor to the right edge; the cells that come in at the right take
  // the current rendition.
  n = std::min(n, WorkRight() - curCol_ + 1);
  ForEachPlane([&](TTerminalArray& a) { a.DeleteItems(n, curRow_, curCol_); });
  Invalidate(curRow_, curCol_, WorkRight(), curRow_);
}

void TTerminalBuffer::InsertChars(int n) {
  wrapPending_ = false;
  if (n <= 0) return;
  n = std::min(n, WorkRight() - curCol_ + 1);
  ForEachPlane([&](TTerminalArray& a) { a.InsertItems(n, curRow_, curCol_); });
  Invalidate(curRow_, curCol_, WorkRight(), curRow_);
}

// Lines are inserted and deleted only inside the work area: with the cursor outside
// it the band "cursor row .. work-area bottom" would run backwards over rows the
// region does not own.
void TTerminalBuffer::DeleteLines(int n) {
  wrapPending_ = false;
  if (n <= 0 || curRow_ < waTop_ || curRow_ > WorkBottom()) return;
  ScrollRows(n, curRow_, WorkBottom());
}

void TTerminalBuffer::InsertLines(int n) {
  wrapPending_ = false;
  if (n <= 0 || curRow_ < waTop_ || curRow_ > WorkBottom()) return;
  ScrollRows(-n, curRow_, WorkBottom());
}

// Moves all five planes alike, positive counts up and negative ones down, and leaves the cursor
// alone. The range is cut to the buffer first, so the hook receives the rows really affected, and
// it runs after the planes have changed.
void TTerminalBuffer::ScrollRows(int count, int first, int last) {
  if (count == 0) return;
  if (first > last) std::swap(first, last);
  first = std::max(first, 0);
  last = std::min(last, svRowCount_ - 1);
  if (first > last) return;
  ForEachPlane([&](TTerminalArray& a) { a.ScrollRows(count, first, last); });
  Invalidate(first, 0, colCount_ - 1, last);
  if (ScrollHook) ScrollHook(count, AbsRow(first), AbsRow(last));
}

// ---- scroll region ----

void TTerminalBuffer::SetScrollRegion(int top, int bottom) {
  wrapPending_ = false;
  if (top > bottom) std::swap(top, bottom);
  // A region needs two rows, so equal margins are ignored; the difference is taken in long long to
  // avoid overflow.
  if (static_cast<long long>(bottom) - top <= 0) return;
  top = std::clamp(top, 1, rowCount_);
  bottom = std::clamp(bottom, 1, rowCount_);
  regionTop_ = top + ScreenTop() - 1;
  regionBottom_ = bottom + ScreenTop() - 1;
  // UseScrollRegion returns early when the state is unchanged, so an active region is switched off
  // first. Otherwise the new margins would not reach the work area.
  if (useScrollRegion_) UseScrollRegion(false);
  if (!(top == 1 && bottom == rowCount_)) UseScrollRegion(true);
}

void TTerminalBuffer::UseScrollRegion(bool on) {
  if (on == useScrollRegion_) return;
  useScrollRegion_ = on;
  SetWorkArea();
  wrapPending_ = false;
  // The cursor is set directly so that the change is reported even if the position is the same:
  // with relative addressing its row number depends on the work area.
  curRow_ = waTop_;
  curCol_ = 0;
  CursorChanged();
}

// ---- rendition ----

void TTerminalBuffer::SetCharAttrs(uint8_t attrs) {
  // The value is kept twice: for characters placed from now on, and as the plane's fill for
  // blanked cells. The other rendition setters do the same, and updating one alone would make
  // erased cells differ from written ones.
  attrs_ = attrs;
  attrsPlane_.SetDefaultItem(attrs);
}

void TTerminalBuffer::SetForeColor(uint32_t color) {
  fore_ = color;
  foreColors_.SetDefaultItem(color);
}

void TTerminalBuffer::SetBackColor(uint32_t color) {
  back_ = color;
  backColors_.SetDefaultItem(color);
}

void TTerminalBuffer::SetCharSet(uint8_t charSet) {
  charSet_ = charSet;
  charSets_.SetDefaultItem(charSet);
}

void TTerminalBuffer::SetDefaultChar(uint16_t ch) {
  defChar_ = ch;
  chars_.SetDefaultItem(ch);
}

// Cells holding the old default colour take the new one; so does the current colour
// (and with it the plane's fill value) when it was the old default.
void TTerminalBuffer::ReplaceDefaultColor(TTerminalArray& plane, uint32_t& def, uint32_t& current,
                                          uint32_t color) {
  const uint32_t old = def;
  if (old == color) return;
  // The plane holds values without their origin, so cells explicitly given the same colour change
  // as well, in the scrollback too.
  plane.ReplaceItems(old, color);
  def = color;
  if (current == old) {
    current = color;
    plane.SetDefaultItem(color);
  }
  InvalidateScreen();
}

void TTerminalBuffer::SetDefaultForeColor(uint32_t color) {
  ReplaceDefaultColor(foreColors_, defFore_, fore_, color);
}

void TTerminalBuffer::SetDefaultBackColor(uint32_t color) {
  ReplaceDefaultColor(backColors_, defBack_, back_, color);
}

void TTerminalBuffer::ResetBuffer() {
  // The default rendition is restored before the planes are cleared, because clearing fills them
  // with it.
  SetCharAttrs(defAttrs_);
  SetForeColor(defFore_);
  SetBackColor(defBack_);
  SetCharSet(defCharSet_);
  chars_.SetDefaultItem(defChar_);
  ForEachPlane([](TTerminalArray& a) { a.Clear(); });
  ResetTabStops();
  absAddressing_ = true;
  autoWrap_ = true;
  wrapDelay_ = true;
  insertMode_ = false;
  newLineMode_ = false;
  UseScrollRegion(false);
  wrapPending_ = false;
  // With the region off and addressing absolute, row 1 is the top of the screen. These two calls
  // are needed because UseScrollRegion does not touch the cursor when no region was in use.
  SetRow(1);
  SetCol(1);
  InvalidateScreen();
}

// ---- painting support ----

// Plane row index of a 1-based absolute row; -1 outside the buffer (RowData then
// gives nullptr).
static int PlaneRowFor(int r, int screenTop, int rows) {
  // Row 1 is the top of the screen, and 0 and below reach into the scrollback. With 100 rows and
  // the screen top at 76, row 1 gives 76, row -75 gives 0 and row -76 gives -1.
  const long long i = static_cast<long long>(r) + screenTop - 1;
  return i >= 0 && i < rows ? static_cast<int>(i) : -1;
}

const uint8_t* TTerminalBuffer::RowChars(int r) const {
  return chars_.RowData(PlaneRowFor(r, ScreenTop(), svRowCount_));
}

const uint8_t* TTerminalBuffer::RowCharSets(int r) const {
  return charSets_.RowData(PlaneRowFor(r, ScreenTop(), svRowCount_));
}

const uint8_t* TTerminalBuffer::RowAttrs(int r) const {
  return attrsPlane_.RowData(PlaneRowFor(r, ScreenTop(), svRowCount_));
}

uint8_t* TTerminalBuffer::RowAttrs(int r) {
  // Attributes changed through this pointer do not enter the invalid rectangle; the caller has to
  // see to the repaint.
  return attrsPlane_.RowData(PlaneRowFor(r, ScreenTop(), svRowCount_));
}

const uint32_t* TTerminalBuffer::RowForeColors(int r) const {
  return reinterpret_cast<const uint32_t*>(
      foreColors_.RowData(PlaneRowFor(r, ScreenTop(), svRowCount_)));
}

const uint32_t* TTerminalBuffer::RowBackColors(int r) const {
  return reinterpret_cast<const uint32_t*>(
      backColors_.RowData(PlaneRowFor(r, ScreenTop(), svRowCount_)));
}

void TTerminalBuffer::InvalidateScreen() {
  Invalidate(ScreenTop(), 0, colCount_ - 1, svRowCount_ - 1);
}

void TTerminalBuffer::Invalidate(int row1, int col1, int col2, int row2) {
  if (row1 > row2) std::swap(row1, row2);
  if (col1 > col2) std::swap(col1, col2);
  // The rectangle counts columns and rows from 1 and includes both ends.
  const TInvalidRect r{col1 + 1, AbsRow(row1), col2 + 1, AbsRow(row2)};
  if (invalidCount_ == 0) {
    // The rectangle is stored before the notification, so a handler may take it at once. Later
    // changes just widen it, without another call until it has been taken.
    invalid_ = r;
    invalidCount_ = 1;
    if (NotifyWindow) NotifyWindow();
    return;
  }
  invalid_.Left = std::min(invalid_.Left, r.Left);
  invalid_.Top = std::min(invalid_.Top, r.Top);
  invalid_.Right = std::max(invalid_.Right, r.Right);
  invalid_.Bottom = std::max(invalid_.Bottom, r.Bottom);
}

void TTerminalBuffer::InvalidateCell(int row, int col) {
  const int r = AbsRow(row), c = col + 1;
  // The first change goes through Invalidate for the notification; after that four comparisons are
  // enough, which keeps writing text cheap.
  if (invalidCount_ == 0) {
    Invalidate(row, col, col, row);
    return;
  }
  if (c < invalid_.Left) invalid_.Left = c;
  if (c > invalid_.Right) invalid_.Right = c;
  if (r < invalid_.Top) invalid_.Top = r;
  if (r > invalid_.Bottom) invalid_.Bottom = r;
}

bool TTerminalBuffer::TakeInvalidRect(TInvalidRect& rect) {
  // rect is left as it was when nothing is invalid. Resetting the count makes the next change
  // start a new rectangle and notify again.
  if (invalidCount_ == 0) return false;
  rect = invalid_;
  invalidCount_ = 0;
  return true;
}

bool TTerminalBuffer::TakeCursorMoved() {
  // Reading the flag clears it, so several moves between two calls are reported as one.
  const bool moved = cursorMoved_;
  cursorMoved_ = false;
  return moved;
}

}  // namespace tovrik
