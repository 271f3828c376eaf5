// Qt keys into the Windows virtual-key codes the keyboard map is keyed by, and
// typed or pasted text into code page 437 bytes.
#pragma once

#include <Qt>
#include <QString>

#include <cstdint>
#include <string>

#include "terminal/TerminalEmulator.h"

namespace tovrik {

// The virtual-key code of a key, 0 for keys known only by the character they type.
// Keypad keys (Qt::KeypadModifier) give the keypad codes whatever Num Lock says:
// the navigation keys of a keypad without Num Lock become its digits (Home is
// keypad 7, Clear keypad 5, Delete the decimal point) and its Enter is 0x2B.
uint16_t VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers);

TShiftState ShiftStateFromQt(Qt::KeyboardModifiers modifiers);

// The code page 437 byte of a character: code points below 128 are themselves,
// the others the upper-half byte showing that character. False when there is none.
bool Cp437FromUnicode(char32_t c, uint8_t& byte);

// Text as code page 437 bytes; characters without a byte become "?". Line ends
// (CR LF, LF or CR) become lineEnd.
std::string Cp437FromText(const QString& text, std::string_view lineEnd);
// The same text for a host that reads UTF-8 (utf8) or code page 437.
std::string HostBytesFromText(const QString& text, std::string_view lineEnd, bool utf8);

}  // namespace tovrik
