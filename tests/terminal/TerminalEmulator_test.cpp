#include "terminal/TerminalEmulator.h"

#include <gtest/gtest.h>

namespace tovrik {
namespace {

// A terminal with an in-memory port whose master it is, 40 x 80 as on the main
// window.
class EmulatorTest : public ::testing::Test {
 protected:
  // Port and site have to point at each other: the emulator finds the port through the site, and
  // replies to queries go out while the port names that site as its master. The cursor is put on
  // row 1 after the resize because many tests expect their first character in cell 1;1.
  void SetUp() override {
    site.Port = &port;
    port.Master = &site;
    emu.Answerback = "Selvo";
    emu.DisplayUpperASCII = true;
    emu.Buffer().tbSetRowCount(40);
    emu.SetTerminal(&site);
    emu.Buffer().SetRow(1);
  }
  void Feed(std::string_view bytes) { emu.ConsumeBlock(bytes, csPort); }
  // Row and column count from 1 as in CUP, while the array behind a row starts at 0. A byte above
  // 127 may come back negative where char is signed, so compare such a cell after a cast to
  // uint8_t.
  char Cell(int row, int col) {
    return static_cast<char>(emu.Buffer().RowChars(row)[col - 1]);
  }

  // Members are destroyed in reverse order, so the emulator goes before the site and the port it
  // is connected to.
  TMemoryTerminalPort port;
  TTerminalSite site;
  TVT100Emulator emu;
};

// The cases run in order on one emulator, so a case must undo the modes it sets: the VT52 one ends
// with ESC < because the DECREQTPARM cases after it need ANSI sequences.
TEST_F(EmulatorTest, Replies) {
  struct {
    const char* what;
    std::string in;
    // In the DECREQTPARM replies the first number is the request plus 2: a missing request counts
    // as 0 and gives 2, 1 gives 3, and 5 is first cut to 1 and gives 3 as well.
    std::string reply;
  } cases[] = {
      {"DSR 5", "\x1b[5n", "\x1b[0n"},
      {"DSR 6 after CUP 3;7", "\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
      {"DSR without a known type", "\x1b[n\x1b[7n", ""},
      {"ENQ", "\x05", "Selvo"},
      {"DA", "\x1b[c", "\x1b[?1;0c"},
      {"DA 0", "\x1b[0c", "\x1b[?1;0c"},
      {"DA 1", "\x1b[1c", ""},
      {"ESC Z", "\x1bZ", "\x1b[?1;0c"},
      {"ESC Z in VT52 mode", "\x1b[?2l\x1bZ\x1b<", "\x1b/Z"},
      {"DECREQTPARM", "\x1b[x", "\x1b[2;1;1;120;120;1;0x"},
      {"DECREQTPARM 1", "\x1b[1x", "\x1b[3;1;1;120;120;1;0x"},
      {"DECREQTPARM 5 is limited to 1", "\x1b[5x", "\x1b[3;1;1;120;120;1;0x"},
  };
  for (const auto& c : cases) {
    Feed(c.in);
    EXPECT_EQ(port.Take(), c.reply) << c.what;
  }
}

// A binary stream shown by mistake holds an ENQ in every 256 bytes: the BBS
// gets one answerback a second at most, however many come, and an ENQ that got
// no answer (no port) does not hold back the next.
TEST_F(EmulatorTest, AnswerbackAtMostOncePerInterval) {
  port.Open = false;
  Feed("\x05");
  port.Open = true;
  Feed(std::string(64, '\x05'));
  EXPECT_EQ(port.Take(), "Selvo");
  Feed("\x1b[5n\x05");
  EXPECT_EQ(port.Take(), "\x1b[0n") << "other replies are not limited";
  emu.AnswerbackInterval = std::chrono::milliseconds(0);
  Feed("\x05\x05");
  EXPECT_EQ(port.Take(), "SelvoSelvo");
}

// After the leading 2 come parity, bits per character and the speed code twice, for sending and
// receiving. With 150 baud, odd parity and 7 bits that is 4, 2, 32, 32. Mark parity has no code of
// its own here and is reported as 1, like no parity.
TEST_F(EmulatorTest, ParameterReportFollowsThePort) {
  struct {
    int32_t baud;
    TPortParity parity;
    int bits;
    const char* reply;
  } cases[] = {
      {150, pOdd, 7, "\x1b[2;4;2;32;32;1;0x"},   {300, pEven, 8, "\x1b[2;5;1;48;48;1;0x"},
      {600, pMark, 8, "\x1b[2;1;1;56;56;1;0x"},  {1200, pNone, 8, "\x1b[2;1;1;64;64;1;0x"},
      {2400, pNone, 8, "\x1b[2;1;1;88;88;1;0x"}, {4800, pNone, 8, "\x1b[2;1;1;104;104;1;0x"},
      {9600, pNone, 8, "\x1b[2;1;1;112;112;1;0x"}, {19200, pNone, 8, "\x1b[2;1;1;120;120;1;0x"},
  };
  // The port changes while the emulator stays attached, so the settings have to be read at the
  // time of the request; values remembered from SetTerminal would fail from the second case on.
  for (const auto& c : cases) {
    port.BaudRate = c.baud;
    port.ParityMode = c.parity;
    port.Bits = c.bits;
    Feed("\x1b[x");
    EXPECT_EQ(port.Take(), c.reply) << c.baud;
  }
}

// Three conditions silence the replies one after the other: another master, a closed port, no
// port. The previous condition is lifted before a new one is set, so that one cause at a time is
// tested.
TEST_F(EmulatorTest, RepliesOnlyFromTheMasterOfAnOpenPort) {
  TTerminalSite other;
  port.Master = &other;
  Feed("\x1b[5n\x05");
  EXPECT_EQ(port.Take(), "");
  port.Master = &site;
  port.Open = false;
  Feed("\x1b[5n\x05\x1b[c");
  EXPECT_EQ(port.Take(), "");
  site.Port = nullptr;
  port.Open = true;
  Feed("\x1b[5n\x1b[x");  // no port at all
  EXPECT_EQ(port.Take(), "");
}

// Echo needs both the site's HalfDuplexEcho and the second argument of SendChar. 'a' lacks the
// first and 'c' the second, so 'b' alone is shown, in column 1 because 'a' did not move the
// cursor. Sending does not depend on either: the port gets "abc".
TEST_F(EmulatorTest, SendCharEchoesOnlyInHalfDuplex) {
  TTerminalSite other;
  port.Master = &other;  // typed bytes do not need the master
  emu.SendChar('a', true, csKeyboard);
  EXPECT_EQ(Cell(1, 1), ' ');
  site.HalfDuplexEcho = true;
  emu.SendChar('b', true, csKeyboard);
  emu.SendChar('c', false, csKeyboard);
  EXPECT_EQ(Cell(1, 1), 'b');
  EXPECT_EQ(Cell(1, 2), ' ');
  EXPECT_EQ(port.Take(), "abc");
  port.Open = false;
  emu.SendChar('d', false, csKeyboard);
  EXPECT_EQ(port.Take(), "");
}

// A site and an emulator are linked one to one, with a pointer on both sides. Whichever side is
// taken over or goes away, both pointers have to be updated, or one side would keep calling an
// object that has moved on.
TEST(TerminalSite, AttachingAndDetaching) {
  struct TCountingSite : TTerminalSite {
    void EmulatorAttached(TTerminalEmulator*) override { ++Attached; }
    void EmulatorDetached(TTerminalEmulator*) override { ++Detached; }
    int Attached = 0, Detached = 0;
  };
  TVT100Emulator a, b;
  TCountingSite one;
  {
    // Lives in an inner block so that it is destroyed while b is attached. Its end has to clear
    // b's pointer: the DSR and the BEL consumed afterwards would otherwise go through a destroyed
    // site.
    TCountingSite two;
    a.SetTerminal(&one);
    a.SetTerminal(&two);  // leaves the first site
    EXPECT_EQ(one.Detached, 1);
    EXPECT_EQ(one.Emulator(), nullptr);
    // Attached ends at 2 because this site is attached twice, first to a and now to b.
    b.SetTerminal(&two);  // takes the site from the other emulator
    EXPECT_EQ(a.Terminal(), nullptr);
    EXPECT_EQ(two.Emulator(), &b);
    EXPECT_EQ(two.Attached, 2);
  }
  EXPECT_EQ(b.Terminal(), nullptr);  // the site went away
  b.ConsumeBlock("\x1b[5n\x07");      // and nothing refers to it
}

TEST(TerminalSite, ReceivesCursorMovesPaintRequestsAndBells) {
  struct TEventSite : TTerminalSite {
    void CursorMoved(int row, int col) override { Moves.push_back({row, col}); }
    void PaintRequested() override { ++Paints; }
    void Bell() override { ++Bells; }
    std::vector<std::pair<int, int>> Moves;
    int Paints = 0, Bells = 0;
  } events;
  TVT100Emulator emu;
  TInvalidRect taken;
  // A paint request is raised once for a batch of changes, so the rectangle left from creation is
  // taken first and the character below starts a new batch.
  emu.Buffer().TakeInvalidRect(taken);  // the screen is invalid from creation
  emu.SetTerminal(&events);
  emu.ConsumeBlock("\x1b[3;4Hx\x07");
  // CUP sets the row, then the column; the character moves the cursor on.
  EXPECT_EQ(events.Moves, (std::vector<std::pair<int, int>>{{3, 1}, {3, 4}, {3, 5}}));
  EXPECT_EQ(events.Paints, 1);  // one request until the changes are taken
  EXPECT_EQ(events.Bells, 1);
  emu.SetTerminal(nullptr);
  // Without a site the stream is still processed, but the recorded moves and bells stay at 3 and
  // 1.
  emu.ConsumeBlock("\x1b[5;5H\x07");
  EXPECT_EQ(events.Moves.size(), 3u);
  EXPECT_EQ(events.Bells, 1);
}

// Mode sequences with two parameters must change nothing, not even the first mode named. Auto wrap
// is on from the start, so the ignored DEC sequence is checked by the flag staying true.
TEST_F(EmulatorTest, Modes) {
  TTerminalBuffer& b = emu.Buffer();
  Feed("\x1b[4;20h");  // two modes in one sequence: ignored
  EXPECT_FALSE(b.InsertMode());
  EXPECT_FALSE(b.NewLineMode());
  Feed("\x1b[4h\x1b[20h");
  EXPECT_TRUE(b.InsertMode());
  EXPECT_TRUE(b.NewLineMode());
  Feed("\x1b[?1;7l");  // two DEC modes: ignored
  EXPECT_TRUE(b.AutoWrap());

  struct {
    const char* set;
    const char* reset;
    // A pointer to a member lets one loop set, check and reset flags that live in different fields
    // of the emulator.
    bool TVT100Emulator::*flag;
  } flags[] = {
      {"\x1b[?1h", "\x1b[?1l", &TVT100Emulator::CursorKeysMode},
      {"\x1b[?4h", "\x1b[?4l", &TVT100Emulator::SmoothScroll},
      {"\x1b[?9h", "\x1b[?9l", &TVT100Emulator::Interlace},
      {"\x1b=", "\x1b>", &TVT100Emulator::KeypadMode},
      {"\x1b[?8h", "\x1b[?8l", &TVT100Emulator::AutoRepeat},
  };
  for (const auto& f : flags) {
    Feed(f.set);
    // Adding 1 skips the ESC byte, which keeps the failure message printable.
    EXPECT_TRUE(emu.*f.flag) << f.set + 1;
    Feed(f.reset);
    EXPECT_FALSE(emu.*f.flag) << f.reset + 1;
  }
  Feed("\x1b[?7l");
  EXPECT_FALSE(b.AutoWrap());
  // Origin mode is held twice, as OriginMode in the emulator and inverted as AbsAddressing in the
  // buffer, which does the cursor addressing. The two must change together.
  Feed("\x1b[?6h");
  EXPECT_TRUE(emu.OriginMode);
  EXPECT_FALSE(b.AbsAddressing());
  // Reversing the screen changes how untouched cells look, so the invalid rectangle is not enough
  // and a full repaint is asked for.
  Feed("\x1b[?5h");
  EXPECT_TRUE(emu.ReverseScreen);
  EXPECT_TRUE(emu.FullRepaint);
  // The parser is switched together with the flag: from here on it reads VT52 sequences, and ESC <
  // is the way back to ANSI.
  Feed("\x1b[?2l");
  EXPECT_FALSE(emu.AnsiMode);
  EXPECT_TRUE(emu.Parser().VT52Mode());
  Feed("\x1b<");
  EXPECT_TRUE(emu.AnsiMode);
  EXPECT_FALSE(emu.Parser().VT52Mode());
}

// A real change of width homes the cursor, here from column 4 after "abc", and tells the site the
// new column count. Setting the mode when it is already on must do neither, so four changes are
// seen for five sequences.
TEST_F(EmulatorTest, ColumnModeResizesTheBuffer) {
  struct TColumnsSite : TTerminalSite {
    void ColumnsChanged(int columns) override { Seen.push_back(columns); }
    std::vector<int> Seen;
  } columnsSite;
  emu.SetTerminal(&columnsSite);
  Feed("abc\x1b[?3h");
  EXPECT_TRUE(emu.Column132Mode);
  EXPECT_EQ(emu.Buffer().ColCount(), 132);
  EXPECT_EQ(emu.Buffer().CursorRow(), 1);
  EXPECT_EQ(emu.Buffer().CursorCol(), 1);
  Feed("\x1b[?3h");  // already on: nothing
  Feed("\x1b[?3l");
  EXPECT_EQ(emu.Buffer().ColCount(), 80);
  // The literal is split because a hex escape in C++ takes in as many hex digits as follow:
  // without the gap, the c would become part of the number.
  Feed("\x1b[?3h\x1b" "c");  // reset goes back to 80 columns
  EXPECT_EQ(emu.Buffer().ColCount(), 80);
  EXPECT_EQ(columnsSite.Seen, (std::vector<int>{132, 80, 132, 80}));
  emu.SetTerminal(&site);
}

// A host flipping between 80 and 132 columns costs work in proportion to the
// screen, not to the scrollback: with a 10,000-row buffer and the screen read
// after every switch (as the window paints), each switch refits at most the
// screen's rows of each plane; only the first widening copies the whole buffer.
TEST_F(EmulatorTest, ColumnSwitchStormCostsOnlyTheScreen) {
  TTerminalBuffer& b = emu.Buffer();
  b.tbSetSVRowCount(10000);
  for (int i = 0; i < 10000; ++i) Feed("line " + std::to_string(i) + "\r\n");
  // Marks the last of the first 80 columns, so that the end of the test can tell whether the
  // switches cut the row short.
  Feed("\x1b[1;80Hz");
  // The counters keep growing, so the loop works with differences. The five planes are added up,
  // which makes the limit for one switch 5 x 40 = 200 rows.
  auto refitted = [&b] {
    return b.CharPlane().RowsRefitted() + b.CharSetPlane().RowsRefitted() + b.AttrPlane().RowsRefitted() +
           b.ForeColorPlane().RowsRefitted() + b.BackColorPlane().RowsRefitted();
  };
  const size_t screenWork = 5u * b.RowCount();
  size_t before = refitted();
  for (int i = 0; i < 2000; ++i) {
    Feed(i % 2 ? "\x1b[?3l" : "\x1b[?3h");
    size_t sum = 0;
    // Reads the rows as a paint would, so that refitting put off until a row is read is counted
    // for the switch that caused it.
    for (int row = 1; row <= b.RowCount(); ++row) sum += b.RowChars(row)[0] + b.RowBackColors(row)[0];
    EXPECT_GT(sum, 0u);
    const size_t work = refitted() - before;
    // Pass 0 goes from 80 to 132 columns for the first time and may refit the whole buffer: 5 x
    // 10,000 + 200 rows. From pass 1 on the limit is 200.
    if (i == 0)
      EXPECT_LE(work, 5u * b.SVRowCount() + screenWork) << "the one widening past the storage";
    else
      ASSERT_LE(work, screenWork) << "switch " << i;
    before = refitted();
  }
  // The same screens as a full resize: text kept in the first 80 columns, the
  // columns beyond blank.
  Feed("\x1b[?3h");
  EXPECT_EQ(b.ColCount(), 132);
  EXPECT_EQ(Cell(1, 80), 'z');
  const uint8_t* old = b.RowChars(-5000);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(old), 9), "line 4960");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(old) + 9, 123), std::string(123, ' '));
}

TEST_F(EmulatorTest, ResetKeepsLineAttributesLedsAndSavedCursor) {
  // The first part sets what a reset keeps: double width on row 2, LEDs 1 and 3 (bits 0 and 2, so
  // 0x05) and the cursor saved at 2;5. What follows the save is put back: cursor keys, keypad,
  // auto repeat, insert mode, the shifted G1 set and origin mode.
  Feed("\x1b[2;5H\x1b#6\x1b[1;3q\x1b" "7\x1b[?1h\x1b=\x1b[?8l\x1b[4h\x1b)0\x0e\x1b[?6h");
  Feed("\x1b" "c");
  EXPECT_EQ(emu.LineAttr(2), laDoubleWidth);
  EXPECT_EQ(emu.LedBits, 0x05);
  EXPECT_EQ(emu.SavedCursor.Row, 2);
  EXPECT_EQ(emu.SavedCursor.Col, 5);
  EXPECT_FALSE(emu.CursorKeysMode);
  EXPECT_FALSE(emu.KeypadMode);
  EXPECT_TRUE(emu.AutoRepeat);
  EXPECT_FALSE(emu.Buffer().InsertMode());
  EXPECT_FALSE(emu.ShiftedOut);
  EXPECT_EQ(emu.G1Set, 0);
  EXPECT_EQ(emu.Buffer().CharSet(), 0);
  EXPECT_FALSE(emu.OriginMode);
  EXPECT_TRUE(emu.Buffer().AbsAddressing());
}

// LEDs add up from case to case: 4 sets bit 3 on top of 0x05 and gives 0x0D. A 0 clears them
// before the later values apply, so 0;2 leaves 0x02. Values above 4 are ignored, and a missing
// value counts as 0.
TEST_F(EmulatorTest, LoadLeds) {
  struct {
    const char* in;
    uint8_t bits;
  } cases[] = {
      {"\x1b[1;3q", 0x05}, {"\x1b[4q", 0x0D}, {"\x1b[0;2q", 0x02}, {"\x1b[5;9q", 0x02}, {"\x1b[3;-q", 0x00}, {"\x1b[q", 0x00},
  };
  for (const auto& c : cases) {
    Feed(c.in);
    EXPECT_EQ(emu.LedBits, c.bits) << c.in + 1;
  }
}

TEST_F(EmulatorTest, SaveAndRestoreCursor) {
  TTerminalBuffer& b = emu.Buffer();
  // Before any save: the power-on state, not black on black at row 0.
  Feed("\x1b[1;31;44m\x1b[5;6H\x1b(0\x1b" "8");
  EXPECT_EQ(b.CursorRow(), 1);
  EXPECT_EQ(b.CursorCol(), 1);
  EXPECT_EQ(b.CharAttrs(), 0);
  EXPECT_EQ(b.ForeColor(), kTerminalSilver);
  EXPECT_EQ(b.BackColor(), kTerminalBlack);
  EXPECT_EQ(b.CharSet(), 0);

  // Position, attributes, colour and character set all change between the save and the restore, so
  // the values checked can come from nowhere but the save.
  Feed("\x1b[3;4H\x1b[4;32m\x1b(0\x1b[s\x1b[0m\x1b(B\x1b[10;20H\x1b[u");
  EXPECT_EQ(b.CursorRow(), 3);
  EXPECT_EQ(b.CursorCol(), 4);
  EXPECT_EQ(b.CharAttrs(), tcaUnderline);
  EXPECT_EQ(b.ForeColor(), kVT100Colors[2]);
  EXPECT_EQ(b.CharSet(), tcsLineDraw);
  // A restore leaves the saved state in place, ready for another one.
  EXPECT_EQ(emu.SavedCursor.ForeColor, kVT100Colors[2]);
}

TEST_F(EmulatorTest, SgrColoursAndDefaults) {
  TTerminalBuffer& b = emu.Buffer();
  Feed("\x1b[1;34;47m");
  EXPECT_EQ(b.CharAttrs(), tcaBold);
  EXPECT_EQ(b.ForeColor(), 0x800000u);  // (0, 0, 128) as 0x00BBGGRR
  EXPECT_EQ(b.BackColor(), 0xC0C0C0u);
  // 38 and 48 do not take the values after them as parts of a colour here: the 5 is read by itself
  // and adds blink to the bold that was already set.
  Feed("\x1b[38;48;99;5m");  // unknown values are skipped, the rest still apply
  EXPECT_EQ(b.CharAttrs(), tcaBold | tcaBlink);
  Feed("\x1b[0m");
  EXPECT_EQ(b.CharAttrs(), 0);
  EXPECT_EQ(b.ForeColor(), kTerminalSilver);
  EXPECT_EQ(b.BackColor(), kTerminalBlack);
}

// ESC ( loads G0 and ESC ) loads G1; SO and SI choose which of them is current. The set is stored
// with a cell when it is written, so later shifts do not alter text already on the screen.
TEST_F(EmulatorTest, DesignateAndShift) {
  TTerminalBuffer& b = emu.Buffer();
  Feed("\x1b(0q");
  EXPECT_EQ(Cell(1, 1), 'q');
  EXPECT_EQ(b.RowCharSets(1)[0], tcsLineDraw);
  Feed("\x1b)A\x0eq\x0fq");
  EXPECT_EQ(b.RowCharSets(1)[1], tcsUK);
  EXPECT_EQ(b.RowCharSets(1)[2], tcsLineDraw);
  EXPECT_EQ(Cell(1, 2), 'q');  // stored bytes stay as received
  // Designating the set not in use does not change the current one.
  Feed("\x1b)1");
  EXPECT_EQ(b.CharSet(), tcsLineDraw);
  Feed("\x0e");
  EXPECT_EQ(b.CharSet(), tcsROM1);
  // G1 is in use now, so loading it takes effect at once, while loading G0 in the next step has to
  // wait for SI.
  Feed("\x1b)2");
  EXPECT_EQ(b.CharSet(), tcsROM2);
  Feed("\x1b(B");
  EXPECT_EQ(b.CharSet(), tcsROM2);
  Feed("\x0f");
  EXPECT_EQ(b.CharSet(), tcsUSASCII);
}

TEST_F(EmulatorTest, UpperBytesWithDisplayUpperAsciiOff) {
  emu.DisplayUpperASCII = false;
  // With the option off, a byte above 127 is replaced by a line drawing character if it has one:
  // 0xC4, a horizontal line, becomes 'q' in the line drawing set. That set applies to this one
  // cell, and the UK set chosen before is used again for 'z'.
  Feed("\x1b(A\xC4\x80z");
  EXPECT_EQ(Cell(1, 1), 'q');
  EXPECT_EQ(emu.Buffer().RowCharSets(1)[0], tcsLineDraw);
  EXPECT_EQ(Cell(1, 2), 'z');  // 128 dropped
  EXPECT_EQ(emu.Buffer().RowCharSets(1)[1], tcsUK);  // the current set is back
  emu.DisplayUpperASCII = true;
  Feed("\xC4");
  EXPECT_EQ(static_cast<uint8_t>(Cell(1, 3)), 0xC4);
  EXPECT_EQ(emu.Buffer().RowCharSets(1)[2], tcsUK);
}

TEST_F(EmulatorTest, LineAttributesMoveWithTheRows) {
  Feed("\x1b[40;1H\x1b#6\x1b[39;1H\x1b#3");
  EXPECT_EQ(emu.LineAttr(40), laDoubleWidth);
  // A line feed on the bottom row moves the rows up by one: double width goes from 40 to 39 and
  // the double height top from 39 to 38. The new bottom row starts out normal.
  Feed("\x1b[40;1H\n");  // scrolls the screen into the scrollback
  EXPECT_EQ(emu.LineAttr(40), laNormal);
  EXPECT_EQ(emu.LineAttr(39), laDoubleWidth);
  EXPECT_EQ(emu.LineAttr(38), laDoubleHeightTop);
  Feed("\x1b[39;1H\x1b[L");  // insert a line at row 39
  EXPECT_EQ(emu.LineAttr(39), laNormal);
  EXPECT_EQ(emu.LineAttr(40), laDoubleWidth);
  // The 40 screen rows move up by 40, so the attribute of row 40 is found at row 0, the newest row
  // of the scrollback.
  Feed("\x1b[2J");  // the screen moves to the scrollback, with its attributes
  EXPECT_EQ(emu.LineAttr(40), laNormal);
  EXPECT_EQ(emu.LineAttr(0), laDoubleWidth);
  // Reverse index on the top row of the region pushes rows 10 to 19 down by one. Row 20 takes over
  // the normal attribute of row 19, and its own double width is lost.
  Feed("\x1b[10;20r\x1b[20;1H\x1b#6\x1b[10;1H\x1bM");  // reverse index in a region
  EXPECT_EQ(emu.LineAttr(20), laNormal);
  Feed("\x1b[r");
  // A smaller buffer keeps the attributes of the rows it keeps.
  emu.Buffer().tbSetSVRowCount(100);
  EXPECT_EQ(emu.LineAttr(0), laDoubleWidth);
  EXPECT_EQ(emu.LineAttrs().size(), 100u);
}

// 2147483647 is the largest 32-bit signed value, and adding it to a row or column would overflow.
// The move therefore has to be limited to the screen before the sum is made.
TEST_F(EmulatorTest, HugeCountsStopAtTheEdges) {
  Feed("\x1b[20;40H\x1b[2147483647A\x1b[2147483647D");
  EXPECT_EQ(emu.Buffer().CursorRow(), 1);
  EXPECT_EQ(emu.Buffer().CursorCol(), 1);
  Feed("\x1b[2147483647B\x1b[2147483647C");
  EXPECT_EQ(emu.Buffer().CursorRow(), 40);
  EXPECT_EQ(emu.Buffer().CursorCol(), 80);
  Feed("\x1b[0;0H\x1b[99999999999A");  // does not fit: the sequence is dropped
  EXPECT_EQ(emu.Buffer().CursorRow(), 1);
}

TEST_F(EmulatorTest, OnProcessCharReplacesBytesAndRunsCommands) {
  std::vector<TCharSource> sources;
  // Called once for a received byte, before it is processed. Leaving replace alone passes the byte
  // on, clearing it drops the byte, and other text takes its place.
  emu.OnProcessChar = [&](TTerminalEmulator* sender, uint8_t ch, std::string& replace,
                          TEmuCommandList& commands, TCharSource source) {
    EXPECT_EQ(sender, &emu);
    sources.push_back(source);
    if (ch == 'x') replace = "yz";
    if (ch == 'd') replace.clear();
    if (ch == 'b') commands.AddCommand(ecAddBold);
    if (ch == 'p') commands.AddCommand(ecCursorPos).AddParam("Col", "5").AddParam("", "3");
    if (ch == 'w') commands.AddCommand(ecWriteString).AddParam("", "hi");
    if (ch == 'r') commands.AddCommand(ecDeviceStatusReport);
  };
  emu.ConsumeBlock("axdb", csWriteChar);
  // Four calls for four bytes: the "yz" put in place of 'x' is not sent through the handler again.
  EXPECT_EQ(sources, std::vector<TCharSource>(4, csWriteChar));
  EXPECT_EQ(Cell(1, 1), 'a');
  EXPECT_EQ(Cell(1, 2), 'y');
  EXPECT_EQ(Cell(1, 3), 'z');
  EXPECT_EQ(Cell(1, 4), 'b');
  EXPECT_EQ(emu.Buffer().RowAttrs(1)[3], tcaBold);  // the command ran before the byte
  Feed("p");
  // Col is found by name; Row, not named, falls back to position 0 (Col's value).
  EXPECT_EQ(emu.Buffer().CursorRow(), 5);
  EXPECT_EQ(emu.Buffer().CursorCol(), 6);
  Feed("w");
  EXPECT_EQ(Cell(emu.Buffer().CursorRow(), 6), 'h');
  Feed("r");
  EXPECT_EQ(port.Take(), "\x1b[0n");  // Type defaults to 5
}

TEST(EmuCommandParams, ByNameThenPositionThenDefault) {
  // The positions are 0 "Yes", 1 "off", 2 "12x" and 3 "$1F". A name that is found wins over the
  // position, and a value that cannot be converted gives the default, not an error.
  TEmuCommandListItem item;
  item.AddParam("Wrap", "Yes").AddParam("scroll", "off").AddParam("", "12x").AddParam("n", "$1F");
  EXPECT_TRUE(item.BoolParam("Wrap", 5, false));
  EXPECT_FALSE(item.BoolParam("Scroll", 0, true));  // names in any case
  EXPECT_TRUE(item.BoolParam("Missing", 0, false)); // position 0 is "Yes"
  EXPECT_TRUE(item.BoolParam("Missing", 9, true));  // default
  EXPECT_TRUE(item.BoolParam("Missing", 2, true));  // "12x" is no boolean
  EXPECT_EQ(item.IntParam("Missing", 2, 7), 7);     // nor a number
  // A leading $ marks hexadecimal, as 0x does: $1F is 31.
  EXPECT_EQ(item.IntParam("n", 0, 7), 31);
  EXPECT_EQ(item.StringParam("Missing", 9, "d"), "d");
  TEmuCommandListItem numbers;
  numbers.AddParam("", "-3").AddParam("", "0x10").AddParam("", "12632256").AddParam("", "99999999999");
  EXPECT_EQ(numbers.IntParam("", 0, 1), -3);
  EXPECT_EQ(numbers.IntParam("", 1, 1), 16);
  EXPECT_EQ(numbers.IntParam("", 2, 1), 12632256);
  // The value does not fit into 32 bits and gives the default.
  EXPECT_EQ(numbers.IntParam("", 3, 1), 1);
  for (const char* t : {"t", "TRUE", "1", "On", "yes"}) {
    TEmuCommandListItem i;
    i.AddParam("", t);
    EXPECT_TRUE(i.BoolParam("x", 0, false)) << t;
  }
  for (const char* f : {"F", "false", "0", "OFF", "No"}) {
    TEmuCommandListItem i;
    i.AddParam("", f);
    EXPECT_FALSE(i.BoolParam("x", 0, true)) << f;
  }
}

TEST_F(EmulatorTest, EmuCommandsOnAttributesAndColours) {
  struct TColourSite : TTerminalSite {
    void SetWindowColor(uint32_t c) override { Window = c; }
    void SetFontColor(uint32_t c) override { Font = c; }
    void SetCursorType(TCursorType t) override { Cursor = t; }
    // Starts at 1, a colour that no command below sets, so an untouched value can be told from one
    // that was set.
    uint32_t Window = 1, Font = 1;
    TCursorType Cursor = ctBlock;
  } colours;
  emu.SetTerminal(&colours);
  TTerminalBuffer& b = emu.Buffer();
  // Runs a single command and returns the resulting attributes. They carry over, so an expected
  // value builds on the line before it: inverting blink after adding underline gives both.
  auto run = [&](TEmuCommand c) {
    TEmuCommandList list;
    list.AddCommand(c);
    emu.RunEmuCommands(list);
    return b.CharAttrs();
  };
  EXPECT_EQ(run(ecAddUnderline), tcaUnderline);
  EXPECT_EQ(run(ecInvertBlink), tcaUnderline | tcaBlink);
  EXPECT_EQ(run(ecRemoveUnderline), tcaBlink);
  EXPECT_EQ(run(ecAddSelected), tcaBlink | tcaSelected);
  // Drops blink but leaves the selection, unlike the "Only" commands below, which replace the
  // selection too.
  EXPECT_EQ(run(ecRemoveAllAttrIgnoreSelect), tcaSelected);
  EXPECT_EQ(run(ecStrikethroughOnly), tcaStrikethrough);
  EXPECT_EQ(run(ecSelectedOnly), tcaSelected);
  EXPECT_EQ(run(ecRemoveSelected), 0);
  EXPECT_EQ(run(ecInvertInvisible), tcaInvisible);
  EXPECT_EQ(run(ecRemoveAllAttr), 0);

  TEmuCommandList list;
  // Unnamed lookups fall back to positions: Bold is position 0 ("true"),
  // Underline position 1 ("1"); Fore is position 0 of its command ("255").
  list.AddCommand(ecSetCharAttr).AddParam("Reverse", "true").AddParam("", "1");
  // With Persistent off, the colours apply to new text and the site is not told, so Window is
  // still 1 afterwards.
  list.AddCommand(ecColor).AddParam("Back", "255").AddParam("Persistent", "no");
  emu.RunEmuCommands(list);
  EXPECT_EQ(b.CharAttrs(), tcaBold | tcaUnderline | tcaReverse);
  EXPECT_EQ(b.ForeColor(), 255u);
  EXPECT_EQ(b.BackColor(), 255u);
  EXPECT_EQ(colours.Window, 1u);
  list.Clear();
  // Without a Persistent parameter the colour goes to the site as well. ecForeColor has no
  // parameter at all and falls back to silver.
  list.AddCommand(ecBackColor).AddParam("Color", "128");
  list.AddCommand(ecForeColor);
  list.AddCommand(ecCursorUnderline);
  emu.RunEmuCommands(list);
  EXPECT_EQ(colours.Window, 128u);
  EXPECT_EQ(colours.Font, kTerminalSilver);
  EXPECT_EQ(colours.Cursor, ctUnderline);
  emu.SetTerminal(&site);
}

}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

// Streams made mostly of sequence bytes, with every command and mode among them:
// nothing may fail, and the cursor stays inside the buffer.
TEST(EmulatorRobustness, ArbitraryStreams) {
  static const char kPieces[] = "\x1b[;?0123456789#()78=>cHJKmrhlxqnZ\x05\x08\x09\x0a\x0b\x0c\x0d\x0e\x0fY<ABCDEFGIMsuPLX@gy\xc4\xff";
  // The fixed seed gives the same streams on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a short period, so the upper 16 are used.
    return seed >> 16;
  };
  for (int round = 0; round < 60; ++round) {
    TMemoryTerminalPort port;
    TTerminalSite site;
    site.Port = &port;
    port.Master = &site;
    // The first four rounds already cover the four combinations of echo and upper-byte display.
    site.HalfDuplexEcho = round % 2 == 0;
    TVT100Emulator emu;
    emu.DisplayUpperASCII = round % 3 == 0;
    // A buffer of 12 rows with 6 on the screen and 10 columns makes 3000 bytes wrap, scroll and
    // reach the edges many times.
    emu.Buffer().tbSetSVRowCount(12);
    emu.Buffer().tbSetRowCount(6);
    emu.Buffer().tbSetColCount(10);
    emu.SetTerminal(&site);
    std::string stream;
    // The 1 taken off leaves out the terminating zero of the literal.
    for (int i = 0; i < 3000; ++i) stream += kPieces[next() % (sizeof kPieces - 1)];
    emu.ConsumeBlock(stream);
    TTerminalBuffer& b = emu.Buffer();
    EXPECT_GE(b.CursorRowIndex(), 0);
    EXPECT_LT(b.CursorRowIndex(), b.SVRowCount());
    EXPECT_GE(b.CursorColIndex(), 0);
    EXPECT_LT(b.CursorColIndex(), b.ColCount());
    struct : TTerminalCanvas {
      void DrawRun(const TPaintRun& run) override { EXPECT_LE(run.FirstCol, run.LastCol); }
    } canvas;
    emu.FullRepaint = true;
    emu.PaintChanges(canvas);
    // The clip rectangle starts outside the screen and is far larger than it, so the painter has
    // to limit it to existing cells.
    emu.PaintClip(canvas, {-5, -20, 200, 200});
    emu.BlinkRedraw(canvas, false);
    // The key is a modifiable copy because TranslateKey sets it to 0 once it has handled it.
    for (uint16_t key : {0x26, 0x90, 0x6E, 0x08, 0x8026}) emu.TranslateKey(key, ssCtrl);
  }
}

}  // namespace
}  // namespace tovrik
