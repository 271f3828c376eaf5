/*
 * Presses keys on a TVT100Emulator and checks the bytes that arrive at an in-memory port.
 * TranslateKey looks a key up in the keyboard map for the current modes, sends the decoded
 * sequence and sets the key to 0; a key without an entry keeps its value and is left to
 * TranslateChar, which sends the typed character. Modes are set by feeding host sequences and last
 * until another one changes them, so the steps within a test depend on their order.
 * DecodeKeySequence, which turns map text into bytes, is also tested by itself.
 */
#include <gtest/gtest.h>

#include "terminal/TerminalEmulator.h"

namespace tovrik {
namespace {

struct TKeySite : TTerminalSite {
  void ToggleNumLock() override { ++NumLockToggles; }
  int NumLockToggles = 0;
};

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.Port = &port;
    port.Master = &site;
    emu.SetTerminal(&site);
  }
  // Bytes sent for a key; "unhandled" when the key is left to the typed character.
  std::string Key(uint16_t key, TShiftState shift = 0) {
    // TranslateKey changes its argument, so a copy is passed and then checked: 0 means handled. A
    // handled key that sends nothing gives an empty string, which differs from "unhandled".
    uint16_t k = key;
    emu.TranslateKey(k, shift);
    std::string sent = port.Take();
    if (k != 0) return sent.empty() ? "unhandled" : "unhandled but sent " + sent;
    return sent;
  }
  void Feed(std::string_view bytes) { emu.ConsumeBlock(bytes, csPort); }

  TMemoryTerminalPort port;
  TKeySite site;
  TVT100Emulator emu;
};

constexpr uint16_t kUp = 0x26, kLeft = 0x25, kBack = 0x08, kReturn = 0x0D, kF1 = 0x70, kF11 = 0x7A,
                   kF12 = 0x7B, kNumpad0 = 0x60, kNumpad5 = 0x65, kDecimal = 0x6E, kAdd = 0x6B,
                   kEnterKeypad = 0x2B, kSpace = 0x20, kA = 0x41;

TEST_F(KeysTest, CursorKeysByMode) {
  EXPECT_EQ(Key(kUp), "\x1b[A");
  EXPECT_EQ(Key(kLeft), "\x1b[D");
  Feed("\x1b[?1h");
  EXPECT_EQ(Key(kUp), "\x1bOA");
  // Application cursor keys are still on from the step before, but VT52 mode takes precedence and
  // sends ESC A.
  Feed("\x1b[?2l");  // VT52
  EXPECT_EQ(Key(kUp), "\x1b" "A");
  // ESC < has to come first: the mode sequence after it is an ANSI one.
  Feed("\x1b<\x1b[?1l");
  EXPECT_EQ(Key(kUp | kKeyAutoRepeat), "\x1b[A");  // auto repeat is on
  Feed("\x1b[?8l");
  EXPECT_EQ(Key(kUp | kKeyAutoRepeat), "");  // dropped, and key set to 0
  EXPECT_EQ(Key(kUp), "\x1b[A");
}

// The modes build on one another: the third case adds VT52 to the application keypad set by the
// second, and the fourth switches back to numeric while VT52 stays on. F1 depends on VT52 alone,
// not on the keypad mode.
TEST_F(KeysTest, KeypadByMode) {
  struct {
    const char* modes;  // fed before the keys
    const char* five;
    const char* decimal;
    const char* ctrlDecimal;
    const char* add;
    const char* enter;
    const char* f1;
  } cases[] = {
      {"", "5", ".", ",", "-", "\r", "\x1bOP"},
      {"\x1b=", "\x1bOu", "\x1bOn", "\x1bOl", "\x1bOm", "\x1bOM", "\x1bOP"},
      {"\x1b[?2l", "\x1b?u", "\x1b?n", "\x1b?l", "\x1b?m", "\x1b?M", "\x1bP"},  // VT52, application
      {"\x1b>", "5", ".", ",", "-", "\r", "\x1bP"},                             // VT52, numeric
  };
  for (const auto& c : cases) {
    Feed(c.modes);
    EXPECT_EQ(Key(kNumpad5), c.five) << c.modes;
    EXPECT_EQ(Key(kDecimal), c.decimal) << c.modes;
    EXPECT_EQ(Key(kDecimal, ssCtrl), c.ctrlDecimal) << c.modes;
    EXPECT_EQ(Key(kAdd), c.add) << c.modes;
    EXPECT_EQ(Key(kEnterKeypad), c.enter) << c.modes;
    EXPECT_EQ(Key(kF1), c.f1) << c.modes;
  }
}

// Pressing Num Lock also flips its state in the system, so the site is asked to toggle it once
// more. F1 sends the same bytes without that request, and the count stays at 1.
TEST_F(KeysTest, NumLockIsPF1AndKeepsItsState) {
  EXPECT_EQ(Key(kVirtualKeyNumLock), "\x1bOP");
  EXPECT_EQ(site.NumLockToggles, 1);
  EXPECT_EQ(Key(kF1), "\x1bOP");
  EXPECT_EQ(site.NumLockToggles, 1);
  EXPECT_EQ(Key(0x6F), "\x1bOQ");  // keypad divide: PF2
  EXPECT_EQ(Key(0x6A), "\x1bOR");  // multiply: PF3
  EXPECT_EQ(Key(0x6D), "\x1bOS");  // subtract: PF4
}

TEST_F(KeysTest, PlainTokensAndModifiers) {
  EXPECT_EQ(Key(kBack), "\x7f");
  EXPECT_EQ(Key(kBack, ssShift), "\x08");
  EXPECT_EQ(Key(kF11), "\x08");
  EXPECT_EQ(Key(kReturn, ssShift), "\n");
  EXPECT_EQ(Key(kF12), "\n");
  // A NUL byte needs the explicit length; built from a plain literal, the expected string would
  // end before it and be empty.
  EXPECT_EQ(Key(kSpace, ssCtrl), std::string(1, '\0'));
  EXPECT_EQ(Key(kNumpad0), "0");
  // Keys without a token are left to the typed character.
  EXPECT_EQ(Key(kReturn), "unhandled");
  EXPECT_EQ(Key(kSpace), "unhandled");
  EXPECT_EQ(Key(kA), "unhandled");
  EXPECT_EQ(Key(kA, ssCtrl), "unhandled");
  EXPECT_EQ(Key(kUp, ssShift), "unhandled");  // no "shift+VK_UP" entry
  EXPECT_EQ(Key(kBack, ssShift | ssCtrl), "unhandled");
  EXPECT_EQ(Key(0x2A), "unhandled");   // no key name
  EXPECT_EQ(Key(0x126), "unhandled");  // three hex digits
}

// In new line mode a line feed follows each carriage return sent, whether it was typed or came out
// of the keyboard map. Other characters are not affected.
TEST_F(KeysTest, TypedCharactersAndNewLineMode) {
  uint8_t ch = '\r';
  emu.TranslateChar(ch);
  EXPECT_EQ(port.Take(), "\r");
  Feed("\x1b[20h");
  emu.TranslateChar(ch);
  EXPECT_EQ(port.Take(), "\r\n");
  ch = 'x';
  emu.TranslateChar(ch);
  EXPECT_EQ(port.Take(), "x");
  EXPECT_EQ(Key(kEnterKeypad), "\r\n");  // a decoded CR too
}

TEST_F(KeysTest, HalfDuplexEchoesOnlyWhatComesBeforeEsc) {
  site.HalfDuplexEcho = true;
  // Three entries form a chain: the key code leads to a name, the name to a token and the token to
  // the sequence, which is then decoded and sent.
  emu.KeyboardMap().AddMapping("\\x2A", "VK_X");
  emu.KeyboardMap().AddMapping("VK_X", "TEST");
  emu.KeyboardMap().AddMapping("TEST", "ab\\eAB");
  EXPECT_EQ(Key(0x2A), "ab\x1b" "AB");
  EXPECT_EQ(emu.Buffer().RowChars(1)[0], 'a');
  EXPECT_EQ(emu.Buffer().RowChars(1)[1], 'b');
  EXPECT_EQ(emu.Buffer().RowChars(1)[2], ' ');
  // "ab" was echoed into columns 1 and 2. The "AB" after ESC went to the port alone, so the cursor
  // stops at 3.
  EXPECT_EQ(emu.Buffer().CursorCol(), 3);
}

TEST(DecodeKeySequence, Escapes) {
  struct {
    const char* seq;
    bool newLineMode;
    // The second value says whether the byte may be echoed. ESC and the plain characters after it
    // may not, but a byte written as \x0D may even then. Invalid hex digits give '?', and an
    // incomplete or unknown escape is kept as ordinary text.
    std::vector<TKeyByte> bytes;
  } cases[] = {
      {"\\e[A", false, {{27, false}, {'[', false}, {'A', false}}},
      {"a\\x1Bb", false, {{'a', true}, {27, false}, {'b', false}}},
      {"\\x0D", false, {{13, true}}},
      {"\\x0d", true, {{13, true}, {10, true}}},
      {"\\e\\x0D", false, {{27, false}, {13, true}}},
      {"\\x7F\\x00", false, {{127, true}, {0, true}}},
      {"\\xZZ!", false, {{'?', true}, {'!', true}}},
      {"\\x4", false, {{'\\', true}, {'x', true}, {'4', true}}},  // too short for a byte
      {"\\e\\q", false, {{27, false}, {'\\', true}, {'q', true}}},
      {"end\\", false, {{'e', true}, {'n', true}, {'d', true}, {'\\', true}}},
      {"", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeKeySequence(c.seq, c.newLineMode), c.bytes) << c.seq;
}

TEST(KeyboardResources, MissingMapsLeaveEveryKeyUntranslated) {
  TVT100Emulator emu;
  TMemoryTerminalPort port;
  TTerminalSite site;
  site.Port = &port;
  emu.SetTerminal(&site);
  // Loading a name that does not exist leaves the emulator without usable maps. The up arrow,
  // which otherwise sends ESC [ A, then keeps its value and sends nothing.
  emu.KeyboardMap().LoadFromResource("NoSuchMap");
  uint16_t key = kUp;
  emu.TranslateKey(key, 0);
  EXPECT_EQ(key, kUp);
  EXPECT_EQ(port.Written, "");
}

}  // namespace
}  // namespace tovrik
