#include "terminal/TerminalBuffer.h"

namespace tovrik {

TTerminalArray::TTerminalArray(int itemSize) : itemSize_(itemSize == 2 || itemSize == 4 ? itemSize : 1) {}
void TTerminalArray::SetDefaultItem(uint32_t value) { defaultItem_ = value; }
void TTerminalArray::ClearItems(int, int, int) {}
void TTerminalArray::Clear() {}
void TTerminalArray::DeleteItems(int, int, int) {}
void TTerminalArray::InsertItems(int, int, int) {}
void TTerminalArray::WriteItems(const void*, int, int, int) {}
void TTerminalArray::ScrollRows(int, int, int) {}
void TTerminalArray::ReplaceItems(uint32_t, uint32_t) {}
void TTerminalArray::ResizeArray(int, int) {}
void* TTerminalArray::GetItemPtr(int, int) { return nullptr; }
const void* TTerminalArray::GetItemPtr(int, int) const { return nullptr; }
uint32_t TTerminalArray::Item(int, int) const { return 0; }
void TTerminalArray::SetItem(int, int, uint32_t) {}
uint8_t* TTerminalArray::RowData(int) { return nullptr; }
const uint8_t* TTerminalArray::RowData(int) const { return nullptr; }
void TTerminalArray::FillRow(uint8_t*, int, int) {}

TTerminalBuffer::TTerminalBuffer(bool wideChars) : chars_(wideChars ? 2 : 1) {}
TTerminalBuffer::~TTerminalBuffer() = default;
void TTerminalBuffer::tbSetColCount(int) {}
void TTerminalBuffer::tbSetRowCount(int) {}
void TTerminalBuffer::tbSetSVRowCount(int) {}
int TTerminalBuffer::CursorRow() const { return 1; }
int TTerminalBuffer::CursorCol() const { return 1; }
void TTerminalBuffer::SetRow(int) {}
void TTerminalBuffer::SetCol(int) {}
void TTerminalBuffer::GotoRowCol(int, int) {}
void TTerminalBuffer::MoveUp(bool) {}
void TTerminalBuffer::MoveDown(bool) {}
void TTerminalBuffer::MoveRight(bool, bool) {}
void TTerminalBuffer::MoveLeft(bool, bool) {}
void TTerminalBuffer::CarriageReturn() {}
void TTerminalBuffer::BackSpace() {}
void TTerminalBuffer::LineFeed() {}
void TTerminalBuffer::TabForward() {}
void TTerminalBuffer::TabBack() {}
void TTerminalBuffer::VTabForward() {}
void TTerminalBuffer::VTabBack() {}
void TTerminalBuffer::PlaceChar(uint16_t) {}
void TTerminalBuffer::PlaceText(std::string_view) {}
void TTerminalBuffer::EraseToEOL() {}
void TTerminalBuffer::EraseFromBOL() {}
void TTerminalBuffer::EraseLine() {}
void TTerminalBuffer::EraseToEOW() {}
void TTerminalBuffer::EraseFromBOW() {}
void TTerminalBuffer::EraseScreen() {}
void TTerminalBuffer::EraseAll() {}
void TTerminalBuffer::EraseChars(int) {}
void TTerminalBuffer::DeleteChars(int) {}
void TTerminalBuffer::InsertChars(int) {}
void TTerminalBuffer::DeleteLines(int) {}
void TTerminalBuffer::InsertLines(int) {}
void TTerminalBuffer::ScrollRows(int, int, int) {}
void TTerminalBuffer::SetTabStop() {}
void TTerminalBuffer::ClearTabStop() {}
void TTerminalBuffer::ClearAllTabStops() {}
void TTerminalBuffer::SetVTabStop() {}
void TTerminalBuffer::ClearVTabStop() {}
void TTerminalBuffer::ClearAllVTabStops() {}
bool TTerminalBuffer::HasTabStop(int) const { return false; }
bool TTerminalBuffer::HasVTabStop(int) const { return false; }
void TTerminalBuffer::SetScrollRegion(int, int) {}
void TTerminalBuffer::UseScrollRegion(bool) {}
void TTerminalBuffer::SetCharAttrs(uint8_t a) { attrs_ = a; }
void TTerminalBuffer::SetForeColor(uint32_t c) { fore_ = c; }
void TTerminalBuffer::SetBackColor(uint32_t c) { back_ = c; }
void TTerminalBuffer::SetCharSet(uint8_t c) { charSet_ = c; }
void TTerminalBuffer::SetDefaultChar(uint16_t ch) { defChar_ = ch; }
void TTerminalBuffer::SetDefaultForeColor(uint32_t c) { defFore_ = c; }
void TTerminalBuffer::SetDefaultBackColor(uint32_t c) { defBack_ = c; }
void TTerminalBuffer::ResetBuffer() {}
const uint8_t* TTerminalBuffer::RowChars(int) const { return nullptr; }
const uint8_t* TTerminalBuffer::RowCharSets(int) const { return nullptr; }
const uint8_t* TTerminalBuffer::RowAttrs(int) const { return nullptr; }
uint8_t* TTerminalBuffer::RowAttrs(int) { return nullptr; }
const uint32_t* TTerminalBuffer::RowForeColors(int) const { return nullptr; }
const uint32_t* TTerminalBuffer::RowBackColors(int) const { return nullptr; }
void TTerminalBuffer::Invalidate(int, int, int, int) {}
bool TTerminalBuffer::TakeInvalidRect(TInvalidRect&) { return false; }
bool TTerminalBuffer::TakeCursorMoved() { return false; }

}  // namespace tovrik
