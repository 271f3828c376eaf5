// The terminal's screen model: a grid of cells made of the visible screen and,
// above it, a scrollback of older lines, with the cursor, the current rendition,
// the writing modes, tab stops, the scroll region and the list of changed
// rectangles. No parsing and no painting happens here.
//
// Coordinates: inside the buffer rows and columns are 0-based indexes into the
// planes (row 0 is the oldest scrollback line; the screen is the last RowCount
// rows). The public cursor operations take and report 1-based positions:
//  - absolute (AbsAddressing on): column c is index c - 1; row r is index
//    r + (SVRowCount - RowCount) - 1, so row 1 is the top screen row and rows
//    0, -1, ... are scrollback rows;
//  - relative (origin mode): row r is index r + work-area top - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tovrik {

// Attribute bits of a cell.
enum TTerminalCharAttr : uint8_t {
  tcaBold = 0x01,
  tcaUnderline = 0x02,
  tcaStrikethrough = 0x04,
  tcaBlink = 0x08,
  tcaReverse = 0x10,
  tcaInvisible = 0x20,
  tcaSelected = 0x40,  // mouse selection, set and cleared by the terminal window
};

// Character-set numbers stored per cell (the character-set map turns them into glyphs).
enum TTerminalCharSet : uint8_t {
  tcsUSASCII = 0,
  tcsUK = 1,
  tcsLineDraw = 2,
  tcsROM1 = 3,
  tcsROM2 = 4,
};

// The second cell of a wide character (in buffers of four-byte cells, which hold
// Unicode code points): the character itself is in the cell before it.
inline constexpr uint32_t kWideCharTail = 0xFFFFFFFF;

// Colours are 0x00BBGGRR.
inline constexpr uint32_t kTerminalSilver = 0xC0C0C0;
inline constexpr uint32_t kTerminalBlack = 0x000000;

// Raised by the size setters; the buffer is left unchanged.
class ETerminalBufferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One plane of cells: rows x columns items of 1, 2 or 4 bytes. A row occupies a
// multiple of 4 bytes (Stride items). Rows are addressed through a row origin so
// that scrolling the whole array rotates the origin instead of copying; every row
// itself is contiguous, so a row can be handed to the painter as one block.
//
// A change of the column count (SetColCount) keeps the storage at the widest width
// seen and touches no row: the columns it brings back into view are noted with the
// fill value of that moment, and each row takes them when it is next read or
// written. So a host that flips between 80 and 132 columns costs work in
// proportion to the rows that are shown, not to the whole scrollback.
class TTerminalArray {
 public:
  // Item sizes other than 1, 2 or 4 are taken as 1. The array starts without storage.
  explicit TTerminalArray(int itemSize = 1);

  int ItemSize() const { return itemSize_; }
  int RowCount() const { return rows_; }
  int ColCount() const { return cols_; }
  int Stride() const { return stride_; }  // items per row of the storage, including padding
  uint32_t DefaultItem() const { return defaultItem_; }
  // Keeps the low 1, 2 or 4 bytes of the value.
  void SetDefaultItem(uint32_t value);

  // Fill columns from..to (inclusive, clamped to the row) of a row with the default.
  void ClearItems(int row, int from, int to);
  // Fill every item with the default.
  void Clear();
  // n is limited to (columns - col); the items right of col + n move left by n and
  // the last n items of the row become the default.
  void DeleteItems(int n, int row, int col);
  // n is limited to (columns - col); the items from col move right by n (items
  // pushed past the last column are lost); col..col + n - 1 become the default.
  void InsertItems(int n, int row, int col);
  // Copies at most (columns - col) items from data (items of ItemSize bytes).
  void WriteItems(const void* data, int count, int col, int row);
  // Band first..last (swapped if reversed, clamped to the array). count > 0 moves
  // the rows up and blanks the bottom count rows; count < 0 moves them down and
  // blanks the top -count rows; a shift of the whole band or more blanks it.
  void ScrollRows(int count, int first, int last);
  // Every item equal to oldItem becomes newItem.
  void ReplaceItems(uint32_t oldItem, uint32_t newItem);
  // 0 for either count, or both counts unchanged: nothing. Otherwise new storage
  // filled with the default; the last min(old, new) rows are copied bottom-aligned,
  // each row min(old, new) columns.
  void ResizeArray(int rows, int cols);
  // The same contents as ResizeArray(RowCount(), cols): every row keeps its first
  // min(old, new) items and the columns beyond take the default of this moment.
  // Within the widest width so far no row is touched here (see the class comment);
  // a width beyond it reallocates once. Without storage, or for 0, nothing.
  void SetColCount(int cols);
  // Rows brought up to date after a width change, and rows copied into new
  // storage: the work that width changes have cost so far.
  size_t RowsRefitted() const { return rowsRefitted_; }
  // Address of one item; nullptr without storage or outside the array.
  void* GetItemPtr(int row, int col);
  const void* GetItemPtr(int row, int col) const;

  // Item value (0 outside the array) and single-item write (ignored outside).
  uint32_t Item(int row, int col) const;
  void SetItem(int row, int col, uint32_t value);

  // Start of a row's storage; nullptr outside the array.
  uint8_t* RowData(int row);
  const uint8_t* RowData(int row) const;

 private:
  friend class TTerminalBuffer;

  // Unchecked item address for the buffer's per-character path (row and col
  // valid, the row brought up to date first: see StaleRows and Row). Size is the
  // item size when the caller knows it, which spares a multiplication.
  template <int Size = 0>
  uint8_t* At(int row, int col) {
    const size_t size = Size ? static_cast<size_t>(Size) : static_cast<size_t>(itemSize_);
    return StoredRow(PhysRow(row)) + static_cast<size_t>(col) * size;
  }
  // Rows that wait for columns brought into view (0: every row is up to date).
  int StaleRows() const { return staleRows_; }
  size_t RowBytes() const { return rowBytes_; }
  int PhysRow(int row) const {
    int p = row + origin_;
    return p >= rows_ ? p - rows_ : p;
  }
  // A row's storage, brought up to date first; reading it is logically const.
  uint8_t* Row(int row) const { return Refit(PhysRow(row)); }
  uint8_t* StoredRow(int phys) const { return bytes() + static_cast<size_t>(phys) * RowBytes(); }
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(words_.data()); }
  // Takes the columns brought into view since the row was last up to date.
  uint8_t* Refit(int phys) const {
    if (staleRows_ != 0 && widths_->RowWidening[phys] != widths_->Widening) RefitSlow(phys);
    return StoredRow(phys);
  }
  void RefitSlow(int phys) const;
  void FillRow(uint8_t* row, int from, int count) const;
  // The whole row (all of its storage) to the default; it is up to date then.
  void BlankRow(int row);

  int itemSize_;
  int rows_ = 0;
  int cols_ = 0;
  int stride_ = 0;
  int origin_ = 0;  // physical index of logical row 0
  uint32_t defaultItem_ = 0;
  size_t rowBytes_ = 0;  // stride_ * itemSize_
  mutable std::vector<uint32_t> words_;  // rows * RowBytes() bytes

  // Rows not yet up to date. Rows blanked as the screen scrolls count down too,
  // so after enough new lines the per-row check is skipped again.
  mutable int staleRows_ = 0;
  mutable size_t rowsRefitted_ = 0;
  // Widenings within the storage, kept apart from the hot members above and made
  // at the first one. Widening counts them; a column brought into view by
  // widening number w has ShownAt w and takes ShowFill (the default of that
  // moment). A row whose RowWidening (per physical row) is older than a visible
  // column's ShownAt still holds that column's old cells.
  struct TWidthHistory {
    uint32_t Widening = 0;
    std::vector<uint32_t> ShownAt;   // per storage column
    std::vector<uint32_t> ShowFill;  // per storage column
    std::vector<uint32_t> RowWidening;
  };
  std::unique_ptr<TWidthHistory> widths_;
};

// A changed area: 1-based columns, 1-based absolute rows (scrollback rows are 0 or
// negative), inclusive.
struct TInvalidRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

class TTerminalBuffer {
 public:
  // Called after a cursor change with the 1-based row and column as CursorRow and
  // CursorCol report them.
  using TCursorHook = std::function<void(int row, int col)>;
  // Called after every row scroll of the buffer: the count, and the band's first and
  // last rows as 1-based absolute rows.
  using TScrollHook = std::function<void(int count, int first, int last)>;
  // Asks the window for a paint; called when the invalid list goes from empty to
  // non-empty (the painter takes all rectangles at once, so further requests until
  // then would be redundant).
  using TPaintRequest = std::function<void()>;

  // Five planes of 200 rows and 80 columns, 24 screen rows; the cursor at the
  // top-left screen cell with the cursor-moved flag set; the screen invalidated.
  // wideChars gives the character plane 2-byte items.
  explicit TTerminalBuffer(bool wideChars = false);
  ~TTerminalBuffer();
  TTerminalBuffer(const TTerminalBuffer&) = delete;
  TTerminalBuffer& operator=(const TTerminalBuffer&) = delete;

  TCursorHook CursorHook;
  TScrollHook ScrollHook;
  TPaintRequest NotifyWindow;

  // ---- sizes ----
  int ColCount() const { return colCount_; }
  int RowCount() const { return rowCount_; }
  int SVRowCount() const { return svRowCount_; }
  // Errors: "TTerminalBuffer.tbSetColCount: new count too small" and its siblings.
  void tbSetColCount(int n);
  void tbSetRowCount(int n);
  void tbSetSVRowCount(int n);

  // ---- cursor and movement (all clear WrapPending except TabBack) ----
  int CursorRow() const;
  int CursorCol() const;
  int CursorRowIndex() const { return curRow_; }  // 0-based plane row
  int CursorColIndex() const { return curCol_; }  // 0-based plane column
  bool WrapPending() const { return wrapPending_; }
  void SetRow(int r);
  void SetCol(int c);
  void GotoRowCol(int r, int c);
  void MoveUp(bool scroll);
  void MoveDown(bool scroll);
  void MoveRight(bool wrap, bool scroll);
  void MoveLeft(bool wrap, bool scroll);
  void CarriageReturn();
  void BackSpace();
  void LineFeed();
  void TabForward();
  void TabBack();
  void VTabForward();
  void VTabBack();

  // ---- writing and editing ----
  // Writes one cell; a two-byte plane keeps the low 16 bits, a one-byte plane the
  // low byte. In a four-byte plane, a cell that held half of a wide character
  // leaves the other half blank.
  void PlaceChar(uint32_t ch);
  // A character two cells wide (four-byte planes; otherwise as PlaceChar): the
  // character in the cursor cell, kWideCharTail in the next. In the work area's
  // last column with AutoWrap on, that column is left blank and the character
  // starts the next line; with AutoWrap off it takes the last two columns. The
  // cursor ends past both cells, or on the second one with WrapPending set when
  // that is the last column.
  void PlaceWideChar(uint32_t ch);
  void PlaceText(std::string_view s);
  // PlaceChar for each byte.
  void PlaceChars(const uint8_t* chars, std::size_t count);
  void EraseToEOL();
  void EraseFromBOL();
  void EraseLine();
  void EraseToEOW();
  void EraseFromBOW();
  void EraseScreen();
  void EraseAll();
  void EraseChars(int n);
  void DeleteChars(int n);
  void InsertChars(int n);
  void DeleteLines(int n);
  void InsertLines(int n);
  // Row scroll of every plane over the band first..last (0-based plane rows); see
  // TTerminalArray::ScrollRows. Invalidates the band and calls ScrollHook.
  void ScrollRows(int count, int first, int last);

  // ---- tab stops (at the cursor column / row) ----
  void SetTabStop();
  void ClearTabStop();
  void ClearAllTabStops();
  void SetVTabStop();
  void ClearVTabStop();
  void ClearAllVTabStops();
  bool HasTabStop(int col) const;   // 1-based column
  bool HasVTabStop(int row) const;  // 1-based screen row

  // ---- scroll region and modes ----
  void SetScrollRegion(int top, int bottom);
  bool UseScrollRegion() const { return useScrollRegion_; }
  void UseScrollRegion(bool on);
  int ScrollRegionTop() const { return regionTop_; }        // plane row index
  int ScrollRegionBottom() const { return regionBottom_; }  // plane row index
  int WorkAreaTop() const { return waTop_; }                // plane row index
  int WorkAreaHeight() const { return waHeight_; }

  bool AbsAddressing() const { return absAddressing_; }
  void SetAbsAddressing(bool on) { absAddressing_ = on; }
  bool AutoWrap() const { return autoWrap_; }
  void SetAutoWrap(bool on) { autoWrap_ = on; }
  bool WrapDelay() const { return wrapDelay_; }
  void SetWrapDelay(bool on) { wrapDelay_ = on; }
  bool InsertMode() const { return insertMode_; }
  void SetInsertMode(bool on) { insertMode_ = on; }
  bool NewLineMode() const { return newLineMode_; }
  void SetNewLineMode(bool on) { newLineMode_ = on; }

  // ---- rendition ----
  // The current values are written by PlaceChar and are the fill values of their
  // planes, so cells blanked afterwards take the current rendition.
  uint8_t CharAttrs() const { return attrs_; }
  void SetCharAttrs(uint8_t attrs);
  uint32_t ForeColor() const { return fore_; }
  void SetForeColor(uint32_t color);
  uint32_t BackColor() const { return back_; }
  void SetBackColor(uint32_t color);
  uint8_t CharSet() const { return charSet_; }
  void SetCharSet(uint8_t charSet);
  // The values ResetBuffer restores.
  uint16_t DefaultChar() const { return defChar_; }
  void SetDefaultChar(uint16_t ch);  // also the character plane's fill value
  uint8_t DefaultCharAttrs() const { return defAttrs_; }
  void SetDefaultCharAttrs(uint8_t attrs) { defAttrs_ = attrs; }
  uint8_t DefaultCharSet() const { return defCharSet_; }
  void SetDefaultCharSet(uint8_t charSet) { defCharSet_ = charSet; }
  uint32_t DefaultForeColor() const { return defFore_; }
  // Cells holding the old default take the new one (and so does the current colour
  // when it was the old default).
  void SetDefaultForeColor(uint32_t color);
  uint32_t DefaultBackColor() const { return defBack_; }
  void SetDefaultBackColor(uint32_t color);

  void ResetBuffer();

  // The character plane's item size: 1 (the default: bytes as received), 2, or 4
  // (Unicode code points). Each cell keeps its character, passed through convert
  // when one is given; what the new cells cannot hold becomes "?". The screen is
  // invalidated.
  void SetCharSize(int size, const std::function<uint32_t(uint32_t)>& convert = nullptr);

  // ---- painting support ----
  // Row r (1-based absolute) of a plane from the work-area left column; nullptr for
  // a row outside the buffer. The character row has CharSize()-byte items.
  int CharSize() const { return chars_.ItemSize(); }
  const uint8_t* RowChars(int r) const;
  const uint8_t* RowCharSets(int r) const;
  const uint8_t* RowAttrs(int r) const;
  uint8_t* RowAttrs(int r);  // writable, for marking the selection
  const uint32_t* RowForeColors(int r) const;
  const uint32_t* RowBackColors(int r) const;
  // The planes themselves, by 0-based row index.
  const TTerminalArray& CharPlane() const { return chars_; }
  const TTerminalArray& CharSetPlane() const { return charSets_; }
  const TTerminalArray& AttrPlane() const { return attrsPlane_; }
  const TTerminalArray& ForeColorPlane() const { return foreColors_; }
  const TTerminalArray& BackColorPlane() const { return backColors_; }

  // Records a changed area given by plane indexes (rows 0-based, columns 0-based).
  void Invalidate(int row1, int col1, int col2, int row2);
  bool HasInvalidRect() const { return invalidCount_ > 0; }
  // False when nothing is invalid; otherwise all rectangles merged into their
  // bounding rectangle, which is returned and removed.
  bool TakeInvalidRect(TInvalidRect& rect);
  // Returns the cursor-moved flag and clears it.
  bool TakeCursorMoved();

 private:
  int ScreenTop() const { return svRowCount_ - rowCount_; }
  int WorkBottom() const { return waTop_ + waHeight_ - 1; }
  int WorkRight() const { return colCount_ - 1; }
  int RowIndexFor(int r) const;
  int AbsRow(int index) const { return index - ScreenTop() + 1; }
  void SetCursor(int row, int col);
  void CursorChanged();
  void InvalidateScreen();
  void InvalidateCell(int row, int col);
  void ReplaceDefaultColor(TTerminalArray& plane, uint32_t& def, uint32_t& current, uint32_t color);
  void ScrollUpForNewLine();
  void MakeRoom(int cells);
  void WriteRendition(int row, int col);
  void SplitWideCharAt(int row, int col);
  [[gnu::noinline]] void BlankWideHalf(int row, int col);
  [[gnu::noinline]] void RefitRow(int row);
  void ClearCells(int row, int from, int to);
  void ClearRows(int first, int last);
  void SetWorkArea();
  void ResetTabStops();
  template <typename Fn>
  void ForEachPlane(Fn fn);

  TTerminalArray chars_;
  TTerminalArray charSets_{1};
  TTerminalArray attrsPlane_{1};
  TTerminalArray foreColors_{4};
  TTerminalArray backColors_{4};

  int colCount_ = 80;
  int rowCount_ = 24;
  int svRowCount_ = 200;

  int curRow_ = 0;
  int curCol_ = 0;
  bool wrapPending_ = false;
  bool cursorMoved_ = false;

  int waTop_ = 0;
  int waHeight_ = 0;
  int regionTop_ = 0;
  int regionBottom_ = 0;

  bool absAddressing_ = true;
  bool autoWrap_ = true;
  bool wrapDelay_ = true;
  bool insertMode_ = false;
  bool newLineMode_ = false;
  bool useScrollRegion_ = false;

  uint8_t attrs_ = 0;
  uint32_t fore_ = kTerminalSilver;
  uint32_t back_ = kTerminalBlack;
  uint8_t charSet_ = tcsUSASCII;
  uint16_t defChar_ = 32;
  uint8_t defAttrs_ = 0;
  uint8_t defCharSet_ = tcsUSASCII;
  uint32_t defFore_ = kTerminalSilver;
  uint32_t defBack_ = kTerminalBlack;

  std::vector<uint8_t> hTabs_;  // one flag per column
  std::vector<uint8_t> vTabs_;  // one flag per screen row

  // The invalid list is kept as its running bounding rectangle: taking it always
  // merges every entry, so the individual rectangles are never needed.
  int invalidCount_ = 0;
  TInvalidRect invalid_;
};

}  // namespace tovrik
