// The terminal window's behaviour: the port attach protocol and data path, Active,
// injection, keys, mouse selection and the clipboard, paste, capture, sizes, the
// view and its scroll bars.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/qt/SocketPort.h"
#include "platform/qt/TcpServer.h"
#include "support/QtPortRigs.h"
#include "support/TestSupport.h"
#include "terminal/qt/TerminalTestSupport.h"

namespace tovrik {
namespace {

using test::RunQueued;
using test::TFakeComPort;

// Rows count from 1. The cells of a row carry no terminator, so the length comes from ColCount().
// Trailing blanks are cut, and on a blank row find_last_not_of gives npos, which wraps to 0 when 1
// is added and yields an empty string. A space the host sent last is therefore not seen: "early "
// reads as "early".
std::string RowText(const TTerminalEmulator& emulator, int row) {
  const TTerminalBuffer& buffer = emulator.Buffer();
  const uint8_t* chars = buffer.RowChars(row);
  std::string text(reinterpret_cast<const char*>(chars), static_cast<size_t>(buffer.ColCount()));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Sends a key press with no release. sendEvent returns only after the widget has handled the
// event, so bytes that go straight to the port can be checked at once, without RunQueued. Key code
// and text are separate inputs: a character key needs its text as well.
void Key(QWidget& widget, int key, Qt::KeyboardModifiers mods = {}, const QString& text = {}, bool repeat = false) {
  QKeyEvent event(QEvent::KeyPress, key, mods, text, repeat);
  QApplication::sendEvent(&widget, &event);
}

// held is the button state after the event, as Qt defines it, so a press passes LeftButton and a
// release passes NoButton. A move has no button of its own, only held ones.
void Mouse(QWidget& widget, QEvent::Type type, QPoint pos, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(pos), QPointF(widget.mapToGlobal(pos)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

// The fixture joins a terminal to a VT100 emulator and the in-memory port. Bytes come in through
// Port.Receive or Show, are interpreted when RunQueued runs the queued calls, and are then read
// back with Row; what the terminal sends piles up in Port until TakeWritten. Term is declared last
// so that it is destroyed first, while the port and emulator it points to still exist. The final
// RunQueued completes the queued attach before a test body starts.
struct TWindow : ::testing::Test {
  TFakeComPort Port;
  TVT100Emulator Emulator;
  TTerminal Term;
  TWindow() {
    Emulator.DisplayUpperASCII = true;
    Term.SetEmulator(&Emulator);
    test::FitScreen(Term);
    Term.SetComPort(&Port);
    RunQueued();
  }
  std::string Row(int row) { return RowText(Term.ActiveEmulator(), row); }
  // Feeds the emulator without passing through the port. InjectText only queues the bytes, so the
  // buffer shows them after RunQueued.
  void Show(std::string_view bytes) {
    Term.InjectText(bytes);
    RunQueued();
  }
};

TEST_F(TWindow, StartsWithTheDefaults) {
  // A terminal of its own, since the fixture's has already been given an emulator, a port and a
  // size.
  TTerminal fresh;
  EXPECT_TRUE(fresh.Active());
  EXPECT_TRUE(fresh.AutoCopy());
  EXPECT_TRUE(fresh.AutoScrollback());
  EXPECT_EQ(fresh.BlinkTime(), 500);
  EXPECT_EQ(fresh.BorderStyle(), bsSingle);
  EXPECT_EQ(fresh.Capture(), cmOff);
  EXPECT_EQ(fresh.CaptureFile(), "TERMINAL.CAP");
  EXPECT_EQ(fresh.Columns(), 80);
  EXPECT_EQ(fresh.Rows(), 24);
  EXPECT_EQ(fresh.ScrollbackRows(), 200);
  EXPECT_EQ(fresh.CursorType(), ctBlock);
  EXPECT_TRUE(fresh.FollowCursor());
  EXPECT_FALSE(fresh.HalfDuplex());
  EXPECT_FALSE(fresh.HideScrollbars());
  EXPECT_EQ(fresh.LazyByteDelay(), 200);
  EXPECT_EQ(fresh.LazyTimeDelay(), 100);
  EXPECT_TRUE(fresh.MouseSelect());
  EXPECT_FALSE(fresh.PasteToPort());
  EXPECT_FALSE(fresh.PasteToScreen());
  EXPECT_FALSE(fresh.Scrollback());
  EXPECT_TRUE(fresh.UseLazyDisplay());
  EXPECT_TRUE(fresh.WantAllKeys());
  EXPECT_TRUE(fresh.FreezeScrollBack());
  EXPECT_EQ(fresh.Color(), kTerminalBlack);
  EXPECT_EQ(fresh.FontColor(), kTerminalSilver);
  EXPECT_EQ(fresh.Emulator(), nullptr) << "only the plain emulator";
  EXPECT_EQ(fresh.ComPort(), nullptr);
  EXPECT_EQ(fresh.ViewTopRow(), 1);
  EXPECT_EQ(fresh.ViewLeftCol(), 1);
  EXPECT_EQ(fresh.RefreshTimer().interval(), 100);
}

TEST_F(TWindow, RangedPropertiesKeepOrMendTheirValues) {
  // Values from 1 to 249 are raised to 250, while 0 and negative ones are kept as given, so a
  // plain lower limit in SetBlinkTime would break the last two cases.
  struct Case {
    int Given, Blink;
  } blinks[] = {{100, 250}, {1, 250}, {249, 250}, {250, 250}, {600, 600}, {0, 0}, {-5, -5}};
  for (const Case& c : blinks) {
    Term.SetBlinkTime(c.Given);
    EXPECT_EQ(Term.BlinkTime(), c.Blink) << c.Given;
  }
  // The two bad values are checked together: after 2000 and then 0 the delay reads 100, the
  // default, while 1000 is accepted. The byte delay below follows the same pattern, with 1025
  // refused and 1024 kept.
  Term.SetLazyTimeDelay(2000);
  Term.SetLazyTimeDelay(0);
  EXPECT_EQ(Term.LazyTimeDelay(), 100);
  Term.SetLazyTimeDelay(1000);
  EXPECT_EQ(Term.LazyTimeDelay(), 1000);
  Term.SetLazyByteDelay(1025);
  Term.SetLazyByteDelay(0);
  EXPECT_EQ(Term.LazyByteDelay(), 200);
  Term.SetLazyByteDelay(1024);
  EXPECT_EQ(Term.LazyByteDelay(), 1024);
}

TEST_F(TWindow, AttachesToThePortWhenItOpensAndDetachesWhileItIsClosed) {
  TFakeComPort port;
  port.OpenFlag = false;
  port.AutoOpenFlag = false;
  TTerminal term;
  term.SetComPort(&port);
  RunQueued();
  EXPECT_TRUE(port.Handlers.empty()) << "closed and not opened on demand";
  // The port keeps its master as a bare const void*, so the address must be that of the
  // TTerminalSite base. The address of the whole object can differ from it, and the comparison
  // would then fail.
  EXPECT_EQ(port.Master, static_cast<const TTerminalSite*>(&term)) << "the first terminal is the master";

  port.SetOpen(true);
  RunQueued();
  EXPECT_EQ(port.Handlers.size(), 1u);
  port.SetOpen(false);
  // No RunQueued comes before this check: the handler must be gone by the time SetOpen returns.
  // Attaching, by contrast, is checked only after the queued calls have run.
  EXPECT_TRUE(port.Handlers.empty());
  port.SetOpen(true);
  RunQueued();
  EXPECT_EQ(port.Handlers.size(), 1u);

  // A port that opens on demand is opened by the terminal.
  TFakeComPort lazy;
  lazy.OpenFlag = false;
  TTerminal other;
  other.SetComPort(&lazy);
  RunQueued();
  EXPECT_TRUE(lazy.OpenFlag);
  // SetOpen counts only real changes of state, so 1 means the terminal opened the port once.
  EXPECT_EQ(lazy.OpenCalls, 1);
  EXPECT_EQ(lazy.Handlers.size(), 1u);

  // Letting go of the port must remove the handler, the state watcher and the master mark within
  // the call, as nothing is run before the checks.
  other.SetComPort(nullptr);
  EXPECT_TRUE(lazy.Handlers.empty());
  EXPECT_TRUE(lazy.Watchers.empty());
  EXPECT_EQ(lazy.Master, nullptr);
}

TEST_F(TWindow, ShowsPortBytesAndSendsKeysAndRepliesToThePort) {
  // "hello" leaves the cursor at row 1, column 6, and ESC[6n asks for that position, hence the
  // reply ESC[1;6R below.
  Port.Receive("hello\x1b[6n");
  RunQueued();
  EXPECT_EQ(Row(1), "hello");
  EXPECT_TRUE(Port.In.empty());
  EXPECT_EQ(Port.TakeWritten(), "\x1b[1;6R") << "the master terminal answers";
  Key(Term, Qt::Key_X, {}, "x");
  EXPECT_EQ(Port.TakeWritten(), "x");

  // A second terminal on the port is not its master: it sends keys, no replies.
  TVT100Emulator emulator;
  TTerminal second;
  second.SetEmulator(&emulator);
  second.SetComPort(&Port);
  RunQueued();
  // Injected rather than received, so that only the second terminal sees the query. Through the
  // port, Term would get it too and answer as master.
  second.InjectText("\x1b[6n");
  RunQueued();
  EXPECT_EQ(Port.TakeWritten(), "");
  Key(second, Qt::Key_Y, {}, "y");
  EXPECT_EQ(Port.TakeWritten(), "y");
  EXPECT_EQ(Port.Handlers.size(), 2u);

  // Keys to a closed port are dropped.
  Port.OpenFlag = false;
  // The flag was changed directly, so no watcher was told and the handlers are still attached. The
  // fake port accepts writes even when closed, so an empty result shows that the terminal itself
  // dropped the key.
  Key(Term, Qt::Key_Z, {}, "z");
  EXPECT_EQ(Port.TakeWritten(), "");
}

TEST_F(TWindow, WithActiveOffPortBytesStayInThePortAndAreNeverShown) {
  Port.Receive("early ");  // taken before the switch: still shown
  // Switched off before any queued call has run: "early " is by then in the terminal's own queue,
  // and the RunQueued below still interprets it. The handler must go at once, or the next Receive
  // would hand the transfer bytes to the terminal.
  Term.SetActive(false);
  EXPECT_TRUE(Port.Handlers.empty());
  Port.Receive("rz transfer bytes");
  RunQueued();
  EXPECT_EQ(Port.In, "rz transfer bytes") << "left for the protocol";
  EXPECT_EQ(Row(1), "early");
  // Without this the terminal would pick up the unread bytes when switched on again, as the next
  // test shows.
  Port.In.clear();  // the protocol read them

  Term.SetActive(true);
  RunQueued();
  Port.Receive("after");
  RunQueued();
  // The trailing space of "early " was trimmed by RowText but did move the cursor, so "after"
  // begins at column 7.
  EXPECT_EQ(Row(1), "early after");
}

// After a download the protocol has let go of the port; what the host sent
// meanwhile was announced to nobody and is shown as soon as the terminal is on.
TEST_F(TWindow, SwitchedOnItTakesWhatWaitsUnread) {
  Term.SetActive(false);
  Port.Receive("menu after the download");
  RunQueued();
  EXPECT_EQ(Row(1), "");
  // No further Receive follows, so no event announces the bytes; switching on has to look for
  // waiting input by itself.
  Term.SetActive(true);
  RunQueued();
  EXPECT_EQ(Row(1), "menu after the download");
  EXPECT_EQ(Port.In, "");
}

TEST_F(TWindow, InjectedTextIsInterpretedWhetherActiveOrNot) {
  Term.SetActive(false);
  // ESC[2J erases "junk" and ESC[H takes the cursor home; without the latter "shown" would start
  // at column 5.
  Show("junk\x1b[2J\x1b[Hshown");
  EXPECT_EQ(Row(1), "shown");
  Term.InjectChar('!');
  EXPECT_EQ(Row(1), "shown") << "interpreted later, by the queued data call";
  RunQueued();
  EXPECT_EQ(Row(1), "shown!");
}

TEST_F(TWindow, LazyDisplayPaintsOnTheTimerOnceTimeOrBytesHavePassed) {
  const TTerminalBuffer& buffer = Emulator.Buffer();
  // The real timer is stopped so that RunQueued cannot add ticks of its own. Each TimerTick call
  // stands for one interval of 100 ms, and an invalid rectangle in the buffer means changed cells
  // still wait to be painted.
  Term.RefreshTimer().stop();
  for (int i = 0; i < 3 && buffer.HasInvalidRect(); ++i) Term.TimerTick();  // the fresh screen
  ASSERT_FALSE(buffer.HasInvalidRect());
  Show("x");
  ASSERT_TRUE(buffer.HasInvalidRect());
  // With a delay of 100, the first tick reaches 100 ms, which is not more than the delay; the
  // second reaches 200 and paints.
  Term.TimerTick();  // 100 ms: not past LazyTimeDelay yet
  EXPECT_TRUE(buffer.HasInvalidRect());
  Term.TimerTick();
  EXPECT_FALSE(buffer.HasInvalidRect()) << "painted after 200 ms";

  // 201 bytes exceed the default byte delay of 200, so one tick is enough although the time has
  // not passed.
  Show(std::string(201, 'y'));  // past LazyByteDelay: the next tick paints
  Term.TimerTick();
  EXPECT_FALSE(buffer.HasInvalidRect());

  Term.SetUseLazyDisplay(false);
  Show("z");
  EXPECT_FALSE(buffer.HasInvalidRect()) << "painted right after the block";
}

// Notes the length and source of each block, then passes it on to the base class so that the text
// still reaches the screen.
struct TCountingTty : TTTYEmulator {
  std::vector<std::pair<size_t, TCharSource>> Blocks;
  void ConsumeBlock(const uint8_t* data, size_t length, TCharSource source) override {
    Blocks.emplace_back(length, source);
    TTTYEmulator::ConsumeBlock(data, length, source);
  }
};

TEST_F(TWindow, OneDataCallConsumesEverythingQueued) {
  TCountingTty counting;
  Term.SetEmulator(&counting);
  Term.InjectChar('a');
  Term.InjectChar('b');
  EXPECT_EQ(Term.ReceiveQueue().Count(), 2u);
  RunQueued();
  using TBlocks = std::vector<std::pair<size_t, TCharSource>>;
  // The first queued call takes both characters as one block of 2. An empty block passed on by the
  // second call would add an entry and fail here.
  EXPECT_EQ(counting.Blocks, (TBlocks{{2, csWriteChar}})) << "the second call finds the queue empty";
  Port.Receive("xyz");
  RunQueued();
  EXPECT_EQ(counting.Blocks.back(), std::make_pair(size_t{3}, csPort));
  EXPECT_EQ(Row(1), "abxyz");
  // counting is destroyed at the end of this body, before the fixture's Term, so it is taken off
  // first.
  Term.SetEmulator(nullptr);
}

TEST_F(TWindow, KeysBecomeTheBytesOfTheVT100Keyboard) {
  const auto none = Qt::NoModifier, pad = Qt::KeypadModifier;
  struct Case {
    const char* Modes;  // sequences fed first
    int Key;
    Qt::KeyboardModifiers Mods;
    const char* Text;
    // A std::string because Ctrl+Space sends a single zero byte, which a C string would compare as
    // empty. In the table, "\x1b" "A" is split because A is a hex digit and would otherwise become
    // part of the escape.
    std::string Sent;
  } cases[] = {
      {"", Qt::Key_Up, none, "", "\x1b[A"},
      {"\x1b[?1h", Qt::Key_Up, none, "", "\x1bOA"},
      {"\x1b[?2l", Qt::Key_Up, none, "", "\x1b" "A"},
      {"", Qt::Key_F1, none, "", "\x1bOP"},
      {"", Qt::Key_NumLock, none, "", "\x1bOP"},
      {"", Qt::Key_Backspace, none, "\b", "\x7f"},
      {"", Qt::Key_Backspace, Qt::ShiftModifier, "\b", "\b"},
      {"", Qt::Key_Return, none, "\r", "\r"},
      {"\x1b[20h", Qt::Key_Return, none, "\r", "\r\n"},
      {"", Qt::Key_Enter, pad, "\r", "\r"},
      {"\x1b=", Qt::Key_Enter, pad, "\r", "\x1bOM"},
      {"", Qt::Key_5, pad, "5", "5"},
      {"\x1b=", Qt::Key_5, pad, "5", "\x1bOu"},
      {"", Qt::Key_Home, pad, "", "7"},  // keypad without Num Lock
      {"", Qt::Key_Clear, pad, "", "5"},
      {"", Qt::Key_Delete, pad, "", "."},
      {"", Qt::Key_Home, none, "", ""},  // not a VT100 key
      {"", Qt::Key_A, none, "a", "a"},
      {"", Qt::Key_Space, Qt::ControlModifier, "", std::string(1, '\0')},
      {"", Qt::Key_Q, Qt::ControlModifier, "", "\x11"},
  };
  for (const Case& c : cases) {
    // ESC< must come first: the ESC[?2l case leaves the emulator in VT52 mode, where the ESC[
    // sequences after it would not be understood. They then restore normal cursor keys, the
    // numeric keypad and plain Return before the case's own modes are applied.
    Show(std::string("\x1b<\x1b[?1l\x1b>\x1b[20l") + c.Modes);  // back to ANSI, default modes
    Port.TakeWritten();
    Key(Term, c.Key, c.Mods, QString::fromLatin1(c.Text));
    EXPECT_EQ(Port.TakeWritten(), c.Sent) << "key " << std::hex << c.Key << " after " << c.Modes;
  }
  // An auto-repeated key sends nothing while auto repeat is off.
  Show("\x1b[?8l");
  Key(Term, Qt::Key_Up, none, "", true);
  EXPECT_EQ(Port.TakeWritten(), "");
  Show("\x1b[?8h");
  Key(Term, Qt::Key_Up, none, "", true);
  EXPECT_EQ(Port.TakeWritten(), "\x1b[A");

  // The plain emulator sends a typed Backspace as DEL.
  Term.SetEmulator(nullptr);
  Key(Term, Qt::Key_Backspace, none, "\b");
  EXPECT_EQ(Port.TakeWritten(), "\x7f");
}

TEST_F(TWindow, TypedCharactersPassTheKeyPressHandlerAndCtrlCCopiesOnlyASelection) {
  std::vector<int> seen;
  // The handler gets the byte by reference, and setting it to 0 swallows the key. It runs after
  // conversion: é arrives as 0x82, not as its Unicode value 0xE9. 'x' is recorded before it is
  // zeroed, so it appears in seen.
  Term.OnKeyPress = [&](TCustomTerminal&, uint8_t& key) {
    seen.push_back(key);
    if (key == 'x') key = 0;
  };
  Key(Term, Qt::Key_X, {}, "x");
  EXPECT_EQ(Port.TakeWritten(), "") << "consumed by the handler";
  Key(Term, Qt::Key_C, Qt::ControlModifier, "\x03");
  EXPECT_EQ(Port.TakeWritten(), "\x03") << "Ctrl+C without a selection is a key";
  Key(Term, Qt::Key_E, {}, QString::fromUtf8("\u00e9"));
  EXPECT_EQ(Port.TakeWritten(), "\x82") << "typed as its code page 437 byte";
  EXPECT_EQ(seen, (std::vector<int>{'x', 3, 0x82}));

  Show("copy me");
  Term.Select(1, 1, 1, 4);
  for (int key : {int(Qt::Key_C), int(Qt::Key_Insert)}) {
    // Reset in each round, so that the text found afterwards was put there by this very key. The
    // second round also needs the selection to survive the first copy.
    QGuiApplication::clipboard()->setText("old");
    Key(Term, key, Qt::ControlModifier, key == Qt::Key_C ? "\x03" : "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy\n");
    EXPECT_EQ(Port.TakeWritten(), "");
  }
}

TEST_F(TWindow, DraggingSelectsAndCopiesAndAPlainClickLeavesTheClipboard) {
  Show("Hello world");
  const QPoint start = Term.CellRect(1, 1).center(), end = Term.CellRect(1, 5).center();
  QGuiApplication::clipboard()->setText("before");
  Mouse(Term, QEvent::MouseButtonPress, start, Qt::LeftButton);
  Mouse(Term, QEvent::MouseButtonRelease, start, Qt::NoButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_FALSE(Term.HasSelection());

  Mouse(Term, QEvent::MouseButtonPress, start, Qt::LeftButton);
  Mouse(Term, QEvent::MouseMove, end, Qt::LeftButton);
  // Attribute arrays count from 0 and columns from 1, so index 4 is column 5, the "o" of "Hello".
  // The cells are marked during the drag, before the release copies them.
  EXPECT_TRUE(Term.ActiveEmulator().Buffer().RowAttrs(1)[4] & tcaSelected);
  Mouse(Term, QEvent::MouseButtonRelease, end, Qt::NoButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Hello\n");

  // Backwards from the anchor, and Esc cancels a drag.
  Mouse(Term, QEvent::MouseButtonPress, Term.CellRect(1, 11).center(), Qt::LeftButton);
  // In "Hello world" column 11 is "d" and column 7 is "w". The anchor now lies after the pointer,
  // so the two ends must be put in order to give "world".
  Mouse(Term, QEvent::MouseMove, Term.CellRect(1, 7).center(), Qt::LeftButton);
  EXPECT_EQ(Term.SelectedText(), "world\n");
  // While a drag is under way Esc cancels it and must not reach the host, hence the empty port
  // below. Index 8 is column 9, one of the cells that had been marked.
  Key(Term, Qt::Key_Escape, {}, "\x1b");
  EXPECT_FALSE(Term.HasSelection());
  EXPECT_EQ(Port.TakeWritten(), "");
  EXPECT_FALSE(Term.ActiveEmulator().Buffer().RowAttrs(1)[8] & tcaSelected);

  Term.SetMouseSelect(false);
  Mouse(Term, QEvent::MouseButtonPress, start, Qt::LeftButton);
  Mouse(Term, QEvent::MouseMove, end, Qt::LeftButton);
  EXPECT_FALSE(Term.HasSelection());
}

TEST_F(TWindow, ASelectionOutlivesTheHostNarrowingTheScreen) {
  // Selected in 132-column mode on the last row; the host goes back to 80 columns.
  Show("\x1b[?3h\x1b[24;100Hwide text");
  Term.Select(24, 100, 24, 130);
  // Columns 100 to 130 are 31 cells: 9 of text and 22 blanks, which a selection keeps.
  EXPECT_EQ(Term.SelectedText(), "wide text" + std::string(22, ' ') + "\n");
  Show("\x1b[?3l");
  EXPECT_EQ(Term.Columns(), 80);
  // At 80 columns none of the selected cells exist, so the text is only the row's line end.
  // Reading the selection, and clearing it next, must not index past the narrower row.
  EXPECT_EQ(Term.SelectedText(), "\n") << "the selected cells are gone";
  Term.ClearSelection();
  EXPECT_FALSE(Term.HasSelection());
  Show("\x1b[24;1Hnarrow");
  Term.Select(24, 1, 24, 6);
  EXPECT_EQ(Term.SelectedText(), "narrow\n");
}

TEST_F(TWindow, PasteGoesToTheScreenAndOrThePort) {
  struct Case {
    bool Screen, Port;
    const char* Row1;
    const char* Written;
  } cases[] = {
      {false, false, "", ""},
      {false, true, "", "ab\rc\xc4"},
      {true, false, "ab", ""},
      {true, true, "ab", "ab\rc\xc4"},
  };
  // The line feed goes to the port as a carriage return, but on the screen it has to lead to
  // column 1 of the next row. U+2500 is 0xC4 in code page 437.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("ab\nc\u2500"));
  for (const Case& c : cases) {
    // Clears what the case before pasted; otherwise the cases that leave the screen alone would
    // find old text.
    Show("\x1b[2J\x1b[H");
    Term.SetPasteToScreen(c.Screen);
    Term.SetPasteToPort(c.Port);
    Term.Paste();
    RunQueued();
    EXPECT_EQ(Row(1), c.Row1) << c.Screen << c.Port;
    EXPECT_EQ(Row(2), c.Screen ? "c\xc4" : "");
    EXPECT_EQ(Port.TakeWritten(), c.Written);
  }
}

TEST_F(TWindow, CaptureWritesCreatesAppendsAndSwitchesFiles) {
  test::TempDir dir;
  const std::string first = (dir / "first.cap").string(), second = (dir / "second.cap").string();
  Term.SetCaptureFile(first);
  Term.SetCapture(cmOn);
  // Only queued at this point; the RunQueued in the following Show interprets it, with capture
  // still on. The file gets the bytes as received, so the escape sequence is in it too.
  Port.Receive("abc");
  Show("\x1b[1m");
  Term.SetCapture(cmOff);
  Show("lost");
  EXPECT_EQ(test::ReadFile(first), "abc\x1b[1m");

  Term.SetCapture(cmAppend);
  // cmAppend is a request, not a state: it starts capture while keeping the file's contents, and
  // the property then reads cmOn.
  EXPECT_EQ(Term.Capture(), cmOn);
  Show("de");
  Term.SetCapture(cmAppend);  // already on: nothing
  Term.SetCaptureFile(second);  // closes the first, starts the second
  Show("fg");
  EXPECT_EQ(Term.Capture(), cmOn);
  Term.SetCapture(cmOff);
  EXPECT_EQ(test::ReadFile(first), "abc\x1b[1mde");
  EXPECT_EQ(test::ReadFile(second), "fg");

  Term.SetCaptureFile(first);
  Term.SetCapture(cmOn);  // empties it
  Term.SetCapture(cmOff);
  EXPECT_EQ(test::ReadFile(first), "");

  const auto cwd = std::filesystem::current_path();
  // An empty name falls back to the relative TERMINAL.CAP, so the test works inside the temporary
  // directory and afterwards restores the working directory, which the whole process shares.
  std::filesystem::current_path(dir.path());
  Term.SetCaptureFile("");
  Term.SetCapture(cmOn);
  Show("x");
  Term.SetCapture(cmOff);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(Term.CaptureFile(), "TERMINAL.CAP");
  EXPECT_EQ(test::ReadFile(dir / "TERMINAL.CAP"), "x");

  Term.SetCaptureFile((dir / "missing" / "x.cap").string());
  // The directory does not exist, so the file cannot be created. The failure must leave capture
  // off, not half started.
  EXPECT_THROW(Term.SetCapture(cmOn), ETerminalCaptureError);
  EXPECT_EQ(Term.Capture(), cmOff);
}

TEST_F(TWindow, SizesAreCheckedAndCarriedOverToAnotherEmulator) {
  Term.SetRows(40);
  Term.SetScrollbackRows(300);
  Term.SetColumns(100);
  // Zero and negative sizes are ignored without an error, whereas a size of 1 throws, as checked
  // below.
  Term.SetColumns(0);
  Term.SetRows(-3);
  Term.SetScrollbackRows(0);
  EXPECT_EQ(Term.Rows(), 40);
  EXPECT_EQ(Term.Columns(), 100);
  EXPECT_EQ(Term.ScrollbackRows(), 300);
  EXPECT_THROW(Term.SetColumns(1), ETerminalBufferError);
  EXPECT_THROW(Term.SetRows(1), ETerminalBufferError);

  Term.SetEmulator(nullptr);
  EXPECT_EQ(Term.Emulator(), nullptr);
  // The plain emulator has a buffer of its own, so the sizes must be copied into it at the switch,
  // scrollback included.
  const TTerminalBuffer& plain = Term.ActiveEmulator().Buffer();
  EXPECT_EQ(plain.RowCount(), 40);
  EXPECT_EQ(plain.ColCount(), 100);
  EXPECT_EQ(plain.SVRowCount(), 300);
  TVT100Emulator other;
  Term.SetEmulator(&other);
  EXPECT_EQ(Term.Emulator(), &other);
  EXPECT_EQ(other.Buffer().RowCount(), 40);
  EXPECT_EQ(other.Buffer().ColCount(), 100);
}

TEST_F(TWindow, AnEmulatorThatGoesAwayLeavesThePlainOne) {
  {
    TVT100Emulator passing;
    Term.SetEmulator(&passing);
    Term.SetRows(30);
  }
  EXPECT_EQ(Term.Emulator(), nullptr);
  EXPECT_EQ(Term.Rows(), 30);
  // Asked for rather than taken to be 1, so the test does not depend on where the plain emulator's
  // cursor stands.
  const int row = Term.ActiveEmulator().Buffer().CursorRow();
  Show("still works");
  EXPECT_EQ(Row(row), "still works");
}

TEST_F(TWindow, TheViewFollowsTheCursorAndScrollsBackOnDemand) {
  const int border = 2;
  Term.show();  // a hidden window hears of its size only when shown
  const int bar = Term.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The extra width makes room for the vertical bar, so all 80 columns still fit and no horizontal
  // bar is needed. Ten full rows give a last top row of 24 - 10 + 1 = 15; the 5 spare pixels must
  // not count as a row.
  Term.resize(Term.width() + bar, 10 * Term.CellHeight() + 2 * border + 5);  // ten rows and a bit
  std::vector<std::pair<int, int>> moves;
  Term.OnCursorMoved = [&](TCustomTerminal&, int row, int col) { moves.emplace_back(row, col); };
  EXPECT_FALSE(Term.VerticalScrollBar()->isHidden());
  EXPECT_TRUE(Term.HorizontalScrollBar()->isHidden()) << "the columns fit";
  EXPECT_EQ(Term.VerticalScrollBar()->minimum(), 1);
  EXPECT_EQ(Term.VerticalScrollBar()->maximum(), 15);

  Show("\x1b[24;5Hx");
  EXPECT_EQ(moves.back(), std::make_pair(24, 6));
  EXPECT_EQ(Term.ViewTopRow(), 15) << "the cursor row is the last one in view";
  Show("\x1b[3;1H");
  // Row 3 lies above the view of 15 to 24, so the view moves up just until that row is at its top.
  EXPECT_EQ(Term.ViewTopRow(), 3);

  // A line up from the top row turns scrollback on.
  Term.ScrollViewTo(1, 1);
  Term.VerticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_TRUE(Term.Scrollback());
  EXPECT_EQ(Term.ViewTopRow(), 0);
  // The minimum is -175: rows -175 to 24 are 200 in all, so the scrollback size includes the 24
  // rows of the screen.
  EXPECT_EQ(Term.VerticalScrollBar()->minimum(), 24 - 200 + 1);
  // Any scroll with the top row below 1 turns it off again.
  Term.ScrollViewTo(5, 1);
  Term.VerticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_FALSE(Term.Scrollback());
  EXPECT_EQ(Term.VerticalScrollBar()->minimum(), 1);

  // Hidden bars show only while the cursor is out of view.
  Term.SetFollowCursor(false);
  Term.ScrollViewTo(1, 1);
  Term.SetHideScrollbars(true);
  EXPECT_TRUE(Term.VerticalScrollBar()->isHidden());
  // With following off, row 20 is outside the view of rows 1 to 10. The bar must appear while the
  // view stays where it is.
  Show("\x1b[20;1H");
  EXPECT_FALSE(Term.VerticalScrollBar()->isHidden());
  EXPECT_EQ(Term.ViewTopRow(), 1);
}

TEST_F(TWindow, ANarrowWindowScrollsSidewaysToTheCursor) {
  Term.show();
  // Forty cells plus a 2-pixel border on each side. The 30 extra pixels of height leave room for
  // the horizontal bar, so that it does not push rows out and bring in a vertical bar, which would
  // take width.
  Term.resize(40 * Term.CellWidth() + 4, Term.height() + 30);
  EXPECT_FALSE(Term.HorizontalScrollBar()->isHidden());
  Show("\x1b[1;75H");
  // Column 75 becomes the last of the 40 in view, so the left one is 36.
  EXPECT_EQ(Term.ViewLeftCol(), 75 - 40 + 1);
  Show("\r");
  EXPECT_EQ(Term.ViewLeftCol(), 1);
}

TEST_F(TWindow, AWindowThatFitsTheScreenShowsNoScrollBarsWhateverItWasBefore) {
  const int fitW = Term.width(), fitH = Term.height();
  const int bar = Term.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  struct Case {
    const char* Name;
    int Width, Height;
  } cases[] = {
      {"both bars before", fitW / 2, fitH / 2},
      {"a little short: one bar before", fitW + bar, fitH - 5},
      {"a little narrow: one bar before", fitW - 5, fitH + bar},
  };
  Term.show();
  for (const Case& c : cases) {
    // Brings up the bars first. A visible bar takes room and can make the other seem needed, so at
    // the fitting size two bars could keep each other alive; the second resize must drop both.
    Term.resize(c.Width, c.Height);
    RunQueued();
    Term.resize(fitW, fitH);
    RunQueued();
    EXPECT_TRUE(Term.HorizontalScrollBar()->isHidden()) << c.Name;
    EXPECT_TRUE(Term.VerticalScrollBar()->isHidden()) << c.Name;
    EXPECT_EQ(Term.FullyVisibleCols(), 80) << c.Name;
    EXPECT_EQ(Term.FullyVisibleRows(), 24) << c.Name;
  }
}

// The main window's terminal: 40 rows of 80 columns in 661 x 495 pixels, as with
// the DOS screen font, whatever monospaced font the desktop resolves to.
TEST(TerminalCells, TheMainWindowsScreenFitsItsPlace) {
  TVT100Emulator emulator;
  TTerminal term;
  term.SetEmulator(&emulator);
  term.SetRows(40);
  term.resize(661, 495);
  term.show();
  RunQueued();
  // 40 rows of 12 pixels take 480 of the 495; at 13 they would need 520.
  EXPECT_LE(term.CellHeight(), 12);
  EXPECT_EQ(term.FullyVisibleRows(), 40);
  EXPECT_EQ(term.FullyVisibleCols(), 80);
  EXPECT_TRUE(term.HorizontalScrollBar()->isHidden());
  EXPECT_TRUE(term.VerticalScrollBar()->isHidden());
}

// The window on a real port: the socket port through a loopback, and a
// descriptor port on a socket pair.
class TerminalOnPort : public ::testing::TestWithParam<test::TRigMaker> {};

TEST_P(TerminalOnPort, ShowsWhatThePeerSendsAndSendsKeysBack) {
  auto rig = GetParam().Make();
  TComPort& port = rig->Port();
  TVT100Emulator emulator;
  TTerminal term;
  term.SetEmulator(&emulator);
  term.SetComPort(&port);
  ASSERT_TRUE(rig->Connected());
  EXPECT_EQ(port.MasterTerminal(), static_cast<const TTerminalSite*>(&term));

  rig->Send("\x1b[1mgreeting\r\n");
  // Bytes from a real port arrive in their own time, so the test waits on a condition instead of
  // calling RunQueued. ESC[1m only changes attributes and leaves no characters in the row.
  ASSERT_TRUE(rig->WaitFor([&] { return RowText(emulator, 1) == "greeting"; }));
  Key(term, Qt::Key_Up);
  ASSERT_TRUE(rig->WaitFor([&] { return rig->Received() == "\x1b[A"; })) << rig->Received();
}

INSTANTIATE_TEST_SUITE_P(Qt, TerminalOnPort, ::testing::ValuesIn(test::QtRigs()), test::RigName);

// The port going away leaves the terminal inactive and portless.
TEST(TerminalOnSocketPort, LetsGoOfAPortThatIsDestroyed) {
  // Made with new so that it can be deleted while the terminal still holds it. Nobody calls
  // SetComPort(nullptr), so the terminal has to learn of it from the port's destruction.
  auto* doomed = new TSocketPort;
  TTerminal other;
  other.SetComPort(doomed);
  delete doomed;
  EXPECT_EQ(other.ComPort(), nullptr);
  EXPECT_FALSE(other.Active());
}

}  // namespace
}  // namespace tovrik
