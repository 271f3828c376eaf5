// Keyboard translation of the VT100 emulator: virtual-key code to key name to
// token to the byte sequence a VT100 keyboard sends, through the keyboard map.
#include <cstdio>

#include "terminal/TerminalEmulator.h"

namespace tovrik {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Each byte carries an echo flag. ESC clears it for the plain bytes that follow, so "\x1B[A" gives
// 27, '[' and 'A', all with Echo false; escSent is not reset before the end of the sequence. CR,
// the LF added after it and unrecognised backslash pairs carry true regardless.
std::vector<TKeyByte> DecodeKeySequence(std::string_view seq, bool newLineMode) {
  std::vector<TKeyByte> out;
  bool escSent = false;
  auto plain = [&](uint8_t b) { out.push_back({b, !escSent}); };
  auto escape = [&] {
    out.push_back({27, false});
    escSent = true;
  };
  for (size_t i = 0; i < seq.size();) {
    // A backslash that ends the sequence has no partner and is sent as it is.
    if (seq[i] != '\\' || i + 1 == seq.size()) {
      plain(static_cast<uint8_t>(seq[i++]));
      continue;
    }
    char next = seq[i + 1];
    if (next == 'e') {
      escape();
      i += 2;
    } else if (next == 'x' && i + 3 < seq.size()) {
      int hi = HexDigit(seq[i + 2]), lo = HexDigit(seq[i + 3]);
      // A bad hex digit turns the whole four-character escape into '?'; "\x41" gives 4 * 16 + 1 =
      // 65.
      uint8_t b = hi >= 0 && lo >= 0 ? static_cast<uint8_t>(hi * 16 + lo) : '?';
      i += 4;
      if (b == 13) {
        out.push_back({13, true});
        if (newLineMode) out.push_back({10, true});
      } else if (b == 27) {
        escape();
      } else {
        plain(b);
      }
    } else {
      // Any other backslash pair stands for itself.
      out.push_back({'\\', true});
      out.push_back({static_cast<uint8_t>(next), true});
      i += 2;
    }
  }
  return out;
}

// On return, key is 0 when the key was consumed, either sent or suppressed as a repeat. A key
// without a complete mapping stays nonzero, less its repeat flag.
void TVT100Emulator::TranslateKey(uint16_t& key, TShiftState shift) {
  if (key & kKeyAutoRepeat) {
    if (!AutoRepeat) {
      key = 0;
      return;
    }
    key &= static_cast<uint16_t>(~kKeyAutoRepeat);
  }
  const bool numLock = key == kVirtualKeyNumLock;

  char code[16];
  std::snprintf(code, sizeof code, "\\x%.2X", static_cast<unsigned>(key));
  std::string_view keyName = keyMap_.LookupKey(code);
  if (keyName.empty()) return;

  std::string name;
  // The prefixes are joined in this fixed order, so a map entry for Ctrl and Alt together must be
  // spelled "ctrl+alt+" and then the key name.
  if (shift & ssShift) name += "shift+";
  if (shift & ssCtrl) name += "ctrl+";
  if (shift & ssAlt) name += "alt+";
  name += keyName;
  // Copied into a string because the last letter may be rewritten before the final lookup.
  std::string token(keyMap_.LookupKey(name));
  if (token.empty()) return;

  // Cursor and keypad tokens end in a letter that the modes turn into a digit.
  if (token.back() == 'c')
    token.back() = !AnsiMode ? '0' : CursorKeysMode ? '2' : '1';
  else if (token.back() == 'k')
    token.back() = AnsiMode ? (KeypadMode ? '6' : '5') : (KeypadMode ? '4' : '3');
  std::string_view sequence = keyMap_.LookupKey(token);
  if (sequence.empty()) return;

  for (const TKeyByte& b : DecodeKeySequence(sequence, buffer_.NewLineMode())) Send(b.Byte, b.Echo);
  key = 0;
  if (numLock && Terminal()) Terminal()->ToggleNumLock();
}

void TVT100Emulator::TranslateChar(uint8_t& ch) {
  Send(ch, true);
  if (ch == 13 && buffer_.NewLineMode()) Send(10, true);
}

}  // namespace tovrik
