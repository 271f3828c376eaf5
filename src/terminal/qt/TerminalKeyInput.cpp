/*
 * Turns Qt key events into virtual-key codes and text into the bytes a host reads.
 * VirtualKeyFromQt consults the keypad table first, then the contiguous ranges, then a table of
 * single keys; a result of 0 leaves the key to the text path. On that path HostBytesFromText
 * normalises line ends and encodes each character, with Cp437FromText as its fixed code page form.
 */
#include "terminal/qt/TerminalKeyInput.h"

#include <array>

#include "platform/CodePage437.h"

namespace tovrik {

namespace {

// Digits and navigation keys meet on the same code: Key_7 gives 0x60 + 7 = 0x67, as Key_Home does.
// A 0 sends the caller on to its general tables, so a keypad key without a case here still gets
// its ordinary code.
uint16_t KeypadKey(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint16_t>(0x60 + (key - Qt::Key_0));
  switch (key) {
    case Qt::Key_Insert: return 0x60;
    case Qt::Key_End: return 0x61;
    case Qt::Key_Down: return 0x62;
    case Qt::Key_PageDown: return 0x63;
    case Qt::Key_Left: return 0x64;
    case Qt::Key_Clear: return 0x65;
    case Qt::Key_Right: return 0x66;
    case Qt::Key_Home: return 0x67;
    case Qt::Key_Up: return 0x68;
    case Qt::Key_PageUp: return 0x69;
    case Qt::Key_Asterisk: return 0x6A;
    case Qt::Key_Plus: return 0x6B;
    case Qt::Key_Minus: return 0x6D;
    case Qt::Key_Delete:
    case Qt::Key_Period:
    case Qt::Key_Comma: return 0x6E;
    case Qt::Key_Slash: return 0x6F;
    case Qt::Key_Enter:
    case Qt::Key_Return: return 0x2B;
    default: return 0;
  }
}

}  // namespace

uint16_t VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::KeypadModifier)
    if (uint16_t code = KeypadKey(key)) return code;
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint16_t>(0x30 + (key - Qt::Key_0));
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint16_t>(0x41 + (key - Qt::Key_A));
  // Qt numbers the function keys consecutively, so F5 becomes 0x70 + 4 = 0x74.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<uint16_t>(0x70 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return 0x08;
    // Qt reports Shift+Tab as Key_Backtab; both give one code, and the shift is told apart by
    // ShiftStateFromQt.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 0x09;
    case Qt::Key_Clear: return 0x0C;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_CapsLock: return 0x14;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Select: return 0x29;
    case Qt::Key_Execute: return 0x2B;
    case Qt::Key_Print: return 0x2C;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Help: return 0x2F;
    case Qt::Key_NumLock: return kVirtualKeyNumLock;
    case Qt::Key_ScrollLock: return 0x91;
    default: return 0;
  }
}

TShiftState ShiftStateFromQt(Qt::KeyboardModifiers modifiers) {
  TShiftState shift = 0;
  if (modifiers & Qt::ShiftModifier) shift |= ssShift;
  if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
  if (modifiers & Qt::AltModifier) shift |= ssAlt;
  return shift;
}

bool Cp437FromUnicode(char32_t c, uint8_t& byte) {
  if (c < 0x80) {
    byte = static_cast<uint8_t>(c);
    return true;
  }
  // Built once, on the first character above 127, by inverting Cp437Glyph for the bytes 128 to
  // 255.
  static const std::array<char32_t, 128> upper = [] {
    std::array<char32_t, 128> glyphs{};
    for (int b = 0; b < 128; ++b) glyphs[static_cast<size_t>(b)] = Cp437Glyph(static_cast<uint8_t>(128 + b));
    return glyphs;
  }();
  for (size_t i = 0; i < upper.size(); ++i)
    if (upper[i] == c) {
      byte = static_cast<uint8_t>(128 + i);
      return true;
    }
  // byte is left untouched here, so callers must test the result before they use it.
  return false;
}

std::string Cp437FromText(const QString& text, std::string_view lineEnd) {
  return HostBytesFromText(text, lineEnd, false);
}

std::string HostBytesFromText(const QString& text, std::string_view lineEnd, bool utf8) {
  std::string out;
  // UTF-32 makes a surrogate pair one character, so an emoji becomes one "?" rather than two.
  const std::u32string chars = text.toStdU32String();
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\r' || c == U'\n') {
      // Skips the LF of a CR LF pair, so "a\r\nb" gets one lineEnd; LF followed by CR counts as
      // two line ends.
      if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
      out += lineEnd;
      continue;
    }
    uint8_t byte;
    if (utf8) {
      AppendUtf8(out, c);
    } else {
      out += Cp437FromUnicode(c, byte) ? static_cast<char>(byte) : '?';
    }
  }
  return out;
}

}  // namespace tovrik
