// Reading messages in the main window: the screen a conference opens with, and
// the reader's keys and the pager's typed as bytes on the local port, through the
// local server into the reader, with the window's event loop running the waits.
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QProgressBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/qt/WindowTestSupport.h"
#include "config/qt/uConfig.h"
#include "qwk/FullHeader.h"
#include "qwk/PacketOpener.h"
#include "qwk/QwkMessage.h"
#include "qwk/qt/ReaderLocale.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TestMessage;
using test::TestPacket;
using test::TWindow;
using test::TZipMember;
using Lines = std::vector<std::string>;

TestMessage Message(const std::string& subject, int lines) {
  TestMessage m;
  m.Subject = subject;
  for (int i = 1; i <= lines; ++i) m.Lines.push_back(subject + " line " + std::to_string(i));
  return m;
}

// Conference 1 "Short": three short messages. Conference 2 "Pages": 40 lines,
// then exactly 32. Grid rows (last conference first): 1 = Pages, 2 = Short.
TestPacket Packet() {
  TestPacket p;
  p.BBSName = "Night Owl";
  p.BBSID = "OWL";
  p.Conferences = {{"1", "Short", {Message("First", 2), Message("Second", 1), Message("Third", 1)}},
                   {"2", "Pages", {Message("Long", 40), Message("Exact", 32)}}};
  return p;
}

constexpr int kPagesRow = 1, kShortRow = 2;

struct Reading : TWindow {
  explicit Reading(const std::string& reading = "") : TWindow(reading) {
    EXPECT_TRUE(WaitForGreeting());
    Open(Zip(Packet(), "owl.qwk"));
    EXPECT_TRUE(WaitFor([this] { return RowWith("Conferences have messages.") > 0; }));
  }
  bool PromptShows(const std::string& position) {
    return WaitFor([&] { return Row(40).find("(" + position + "):") != std::string::npos; });
  }
};

bool Bold(const TWindow& w, int row, int col) {
  return w.Emulator().Buffer().RowAttrs(row)[col - 1] & tcaBold;
}

TEST(ReaderWindow, OpeningAConferenceAndMovingAround) {
  Reading w;
  ASSERT_TRUE(w.OpenConference(kShortRow));
  const QwkDateTime when{1999, 12, 31, 23, 59, 0};
  EXPECT_EQ(w.FirstRows(7), (Lines{"Subj: First", "To  : ALL", "From: SYSOP",
                                    "Date: " + FormatReaderDate(when, LocaleDateNames()), std::string(79, '-'),
                                    "First line 1", "First line 2"}));
  EXPECT_EQ(w.Row(40), "[1] Short (?=Menu) (1 of 3):");
  EXPECT_EQ(w.Emulator().Buffer().CursorRow(), 40);
  // Labels bold blue, values bold cyan; the prompt red with bold red numbers.
  const uint32_t blue = 0x800000, cyan = 0x808000, red = 0x000080;
  EXPECT_EQ(w.ForeColor(1, 1), blue);
  EXPECT_TRUE(Bold(w, 1, 1));
  EXPECT_EQ(w.ForeColor(1, 7), cyan);
  EXPECT_TRUE(Bold(w, 1, 7));
  EXPECT_EQ(w.ForeColor(40, 1), red);
  EXPECT_FALSE(Bold(w, 40, 1));
  EXPECT_EQ(w.ForeColor(40, 2), red);
  EXPECT_TRUE(Bold(w, 40, 2));
  EXPECT_EQ(w.Main->StatusText(1), "There are 3 messages in this conference..");

  struct Step {
    std::string Typed;
    std::string Position;  // the prompt's "n of m" afterwards
    std::string Subject;
  } steps[] = {
      {"n", "2 of 3", "Subj: Second"},
      {"P", "1 of 3", "Subj: First"},
      {"p", "1 of 3", "Subj: First"},   // at the first message
      {"3", "1 of 3", "Subj: First"},   // digits collect...
      {"\r", "3 of 3", "Subj: Third"},  // ...and Enter goes there
      {"N", "3 of 3", "Subj: Third"},   // at the last message
      {"\r", "3 of 3", "Subj: Third"},  // a bare Enter is N
      {"pp", "3 of 3", "Subj: Third"},  // two letters in one chunk are not a key
      {"9", "3 of 3", "Subj: Third"},
      {"7", "3 of 3", "Subj: Third"},
      {"\x7f", "3 of 3", "Subj: Third"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Typed);
    ASSERT_TRUE(w.Type(s.Typed));
    EXPECT_TRUE(w.PromptShows(s.Position)) << w.Row(40);
    EXPECT_EQ(w.Row(1), s.Subject);
  }
  EXPECT_EQ(w.Reader().DigitBuffer, "9");
  EXPECT_TRUE(w.WaitForRow(40, "[1] Short (?=Menu) (3 of 3): 9")) << w.Row(40);
  // Beyond the count: said on the prompt row; the next digit starts afresh.
  ASSERT_TRUE(w.Type("\r"));
  EXPECT_TRUE(w.WaitForRow(40, "[1] Short (?=Menu) (3 of 3): No such message."));
  EXPECT_EQ(w.Reader().DigitBuffer, "");
  EXPECT_EQ(w.Row(1), "Subj: Third");
  ASSERT_TRUE(w.Type("2"));
  EXPECT_TRUE(w.WaitForRow(40, "[1] Short (?=Menu) (3 of 3): 2"));
  ASSERT_TRUE(w.Type("\r"));
  EXPECT_TRUE(w.PromptShows("2 of 3"));
}

TEST(ReaderWindow, PagerAfterThirtyTwoLineEnds) {
  for (const bool viewAttr : {false, true}) {
    SCOPED_TRACE(viewAttr ? "ViewAttr" : "plain");
    Reading w(viewAttr ? "ViewAttr=1" : "");
    const int header = viewAttr ? 6 : 5;
    Lines firstPage, exactPage;
    w.AtPager(" ", &firstPage);
    ASSERT_TRUE(w.OpenConference(kPagesRow));
    ASSERT_FALSE(firstPage.empty());
    if (viewAttr) {
      EXPECT_TRUE(firstPage[1].starts_with("Attr: ")) << firstPage[1];
    }
    EXPECT_EQ(firstPage[header], "Long line 1");
    EXPECT_EQ(firstPage[header + 31], "Long line 32");
    EXPECT_EQ(firstPage[header + 32], "--More--");
    // Space: the header again and the rest, then the prompt.
    EXPECT_TRUE(w.PromptShows("1 of 2"));
    EXPECT_EQ(w.Row(1), "Subj: Long");
    EXPECT_EQ(w.Row(header + 1), "Long line 33");
    EXPECT_EQ(w.Row(header + 8), "Long line 40");

    // Exactly 32 line ends: the pager shows though no text follows; Q ends it.
    w.AtPager("q", &exactPage);
    ASSERT_TRUE(w.Type("n"));
    EXPECT_TRUE(w.PromptShows("2 of 2"));
    ASSERT_FALSE(exactPage.empty());
    EXPECT_EQ(exactPage[header + 31], "Exact line 32");
    EXPECT_EQ(exactPage[header + 32], "--More--");
    // The prompt is drawn below it (on rows 39 and 40, so over it with the Attr line).
    EXPECT_EQ(w.Row(header + 33), viewAttr ? "" : "--More--");
    EXPECT_FALSE(w.Reader().PagerQuit);
  }
}

TEST(ReaderWindow, QuitAtThePromptEndsTheNextLongMessageAtItsFirstPage) {
  Reading w;
  w.AutoPager = " ";
  ASSERT_TRUE(w.OpenConference(kPagesRow));
  w.AutoPager.clear();
  ASSERT_TRUE(w.Type("Q"));
  EXPECT_TRUE(w.Reader().PagerQuit);
  // N shows the first page and "--More--", then the prompt without waiting.
  ASSERT_TRUE(w.Type("n"));
  EXPECT_TRUE(w.PromptShows("2 of 2"));
  EXPECT_EQ(w.Row(1), "Subj: Exact");
  EXPECT_EQ(w.Row(37), "Exact line 32");
  EXPECT_EQ(w.Row(38), "--More--");
  EXPECT_FALSE(w.Reader().PagerQuit);
  EXPECT_EQ(w.Main->Online->InputMode(), imReader);
  // The pager keys: x does nothing, Space continues.
  Lines page;
  w.When([&] { return w.Reader().PagerWaiting(); },
         [&] {
           const size_t x = w.Received.size() + 1;
           w.Send("x");
           w.When([&, x] { return w.Handled >= x; }, [&] {
             page = w.Screen();
             w.Send(" ");
           });
         });
  ASSERT_TRUE(w.Type("p"));
  EXPECT_TRUE(w.PromptShows("1 of 2"));
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page[37], "--More--") << "still waiting after x";
  EXPECT_EQ(w.Row(6), "Long line 33");
}

TEST(ReaderWindow, MenuWithAndWithoutItsFile) {
  Reading w;
  ASSERT_TRUE(w.OpenConference(kShortRow));
  ASSERT_TRUE(w.Type("?"));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.RowWith("No menu found") > 0; }));
  EXPECT_TRUE(w.PromptShows("1 of 3"));

  fs::copy_file("resources/share/READMENU.ANS", w.Dir / "READMENU.ANS");
  ASSERT_TRUE(w.Type("?"));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.RowWith("-- done --") > 0; }));
  EXPECT_GT(w.RowWith("next message"), 0);
  EXPECT_GT(w.RowWith("╔═"), 0) << "box drawing from code page 437";
  EXPECT_TRUE(w.PromptShows("1 of 3"));
  EXPECT_EQ(w.RowWith("No menu found"), 0);
}

TEST(ReaderWindow, HeaderSearchAndHugeMessages) {
  // Conference 3: "Middle" (header block 2, text blocks 3 to 5) indexed at its
  // block 4; "Huge", a header claiming 300 blocks that are all there.
  TestPacket p;
  TestMessage middle = Message("Middle", 1);
  middle.Lines = {std::string(300, 'm')};
  TestMessage huge;
  huge.Subject = "Huge";
  huge.Lines = {std::string(299 * 128 - 1, 'h')};
  p.Conferences = {{"3", "Odd", {middle, huge}}};
  Reading w;
  w.Open(w.Zip(p, "odd.qwk", [](std::vector<TZipMember>& members) {
    for (auto& m : members) {
      if (m.Name != "003.NDX") continue;
      m.Data.clear();
      for (int block : {4, 6}) {
        const auto mbf = test::MbfBytes(block);
        m.Data.append(reinterpret_cast<const char*>(mbf.data()), 4);
        m.Data += '\3';
      }
    }
  }));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.GridRows() == Lines{"3|Odd|2"}; }));
  ASSERT_TRUE(w.OpenConference(1));
  EXPECT_EQ(w.Row(1), "Subj: Middle");
  EXPECT_EQ(w.Main->StatusText(0), "Offset: 2");

  // The one line of 38,271 h's is paged by rows of 79 columns: 485 rows, the
  // last five on the sixteenth page.
  w.AutoPager = " ";
  ASSERT_TRUE(w.Type("n"));
  EXPECT_TRUE(w.PromptShows("2 of 2"));
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{"Danger!  High segment count!"});
  EXPECT_EQ(w.Dialogs.Calls.back().Caption, "Warning!");
  EXPECT_EQ(w.Dialogs.Calls.back().Icon, QMessageBox::Critical);
  // The text ran to its end, without an error for a block beyond the file.
  EXPECT_EQ(w.Row(1), "Subj: Huge");
  EXPECT_EQ(w.Row(9), std::string(79, 'h'));
  EXPECT_EQ(w.Row(10), std::string(38271 - 484 * 79, 'h'));
  EXPECT_EQ(w.Row(11), "");
  EXPECT_EQ(w.Dialogs.Calls.size(), 3u) << "two choosers and the one box";
}

TEST(ReaderWindow, WhileThePagerWaitsCommandsAreRefusedAndClosingWorks) {
  Reading w;
  const fs::path again = w.Downloads() / "owl.QWK";
  w.Dialogs.FileAnswers.push_back(QString::fromStdString(again.string()));
  const size_t calls = w.Dialogs.Calls.size();
  bool tried = false;
  w.When([&] { return w.Reader().PagerWaiting(); },
         [&] {
           w.Main->ActionOpenPacket->trigger();
           w.Main->confGrid->setCurrentCell(kShortRow - 1, 0);
           w.Main->confGridDblClick();
           w.Main->mnuConfiguration->trigger();
           w.Main->mnuDial->trigger();
           tried = true;
           EXPECT_EQ(w.Dialogs.Calls.size(), calls) << "no chooser";
           EXPECT_FALSE(w.Main->frmConfig->isVisible());
           EXPECT_EQ(w.Reader().CurrentConference.Number, "2");
           EXPECT_TRUE(w.Reader().PagerWaiting());
           w.Main->close();
         });
  w.Main->confGrid->setCurrentCell(kPagesRow - 1, 0);
  w.Main->confGridDblClick();  // the pager waits in the window's own event loop
  ASSERT_TRUE(TWindow::WaitFor([&] { return tried && !w.Main->isVisible(); }));
  EXPECT_TRUE(tried);
  EXPECT_FALSE(w.Main->isVisible());
  EXPECT_FALSE(w.Reader().Busy());
  EXPECT_EQ(w.Reader().MessageCount, 2);
}

TEST(ReaderWindow, WhileAPacketIsBeingUnpackedTheGridIsRefused) {
  Reading w;
  ASSERT_TRUE(w.OpenConference(kShortRow));
  const std::string reading = w.Reader().CurrentConference.Number;
  bool tried = false;
  // The meter moves while the packet is unpacked, inside the opener's event pump.
  QObject::connect(w.Main->Meter1, &QProgressBar::valueChanged, [&] {
    if (tried || !w.Main->Opener->Opening()) return;
    tried = true;
    w.Main->confGrid->setCurrentCell(kPagesRow - 1, 0);
    w.Main->confGridDblClick();
    EXPECT_EQ(w.Reader().CurrentConference.Number, reading);
  });
  w.Open(w.Downloads() / "owl.QWK");
  EXPECT_TRUE(tried);
  EXPECT_EQ(w.Reader().CurrentConference.Number, reading);
}

// The grid row (1-based) that lists the conference.
int GridRowOf(const TWindow& w, const std::string& number) {
  for (int r = 1; r < w.Main->GridRowCount(); ++r)
    if (w.Main->GridCell(0, r).toStdString() == number) return r;
  ADD_FAILURE() << "conference " << number << " is not in the grid";
  return 1;
}

QRect CellRect(const TWindow& w, int row, int col) {
  QTableWidget& grid = *w.Main->confGrid;
  grid.scrollToItem(grid.item(row - 1, col));
  return grid.visualRect(grid.model()->index(row - 1, col));
}

// What the screen shows of a message text: its characters, blanks and line ends
// left out.
std::string Glyphs(std::string_view text) {
  std::string glyphs;
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b != ' ' && b != QwkLineEnd) AppendUtf8(glyphs, Cp437Glyph(b));
  }
  return glyphs;
}

// Characters on a screen row (UTF-8).
std::size_t Columns(const std::string& row) {
  return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(ReaderWindow, RealPacketsReadWithTheKeyboard) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  w.Main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.Main.get()));
  fs::copy_file(test::FixturePath("qwk-real/HISPAMSX.QWK"), w.Downloads() / "HISPAMSX.QWK");
  w.Open(w.Downloads() / "HISPAMSX.QWK");
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.RowWith("15 Conferences have messages.") > 0; }));

  // A double-click on conference 2001, whose one message fills three pages: the
  // keys typed at its pager, Space and then Q, reach the terminal.
  std::vector<bool> terminalHadKeys;
  size_t handledAtSpace = 0;
  auto typeAtPager = [&](Qt::Key key, const char* bytes) {
    terminalHadKeys.push_back(w.Main->Terminal->hasFocus());
    if (terminalHadKeys.back()) {
      QTest::keyClick(QApplication::focusWidget(), key);
    } else {
      w.Send(bytes);  // so that the display still ends
    }
  };
  w.When([&] { return w.Reader().PagerWaiting() && w.Settled(); },
         [&] {
           handledAtSpace = w.Handled;
           typeAtPager(Qt::Key_Space, " ");
         });
  w.When([&] { return w.Reader().PagerWaiting() && w.Handled > handledAtSpace && w.Settled(); },
         [&] { typeAtPager(Qt::Key_Q, "q"); });
  // As the window system delivers it: press, release, press, double-click, release.
  QWidget* viewport = w.Main->confGrid->viewport();
  const QPoint at = viewport->mapTo(w.Main.get(), CellRect(w, GridRowOf(w, "2001"), 1).center());
  QTest::mouseDClick(w.Main->windowHandle(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.StepsDone() && w.Main->Online->InputMode() == imReader && w.Settled(); }));
  EXPECT_EQ(terminalHadKeys, (std::vector<bool>{true, true}));
  EXPECT_TRUE(w.Main->Terminal->hasFocus());
  EXPECT_EQ(w.Row(1), "Subj: [hispamsx] MSX Collections") << "the second page, and the full subject";
  EXPECT_TRUE(w.Row(40).starts_with("[2001] ")) << w.Row(40);
  EXPECT_NE(w.Row(40).find("(1 of 1):"), std::string::npos);

  // Conference 4001, message 21: lines of up to 350 columns. Every page shows the
  // header, and every row of the text once: none scrolls away unseen.
  w.AutoPager = " ";
  ASSERT_TRUE(w.OpenConference(GridRowOf(w, "4001")));
  w.PagerScreens.clear();
  for (const char* key : {"2", "1", "\r"}) ASSERT_TRUE(w.Type(key));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Row(40).find("(21 of 837):") != std::string::npos && w.Settled(); }));
  std::vector<Lines> pages = w.PagerScreens;
  pages.push_back(w.Screen());
  ASSERT_GE(pages.size(), 2u);
  const fs::path dir = w.Work() / "HISPAMSX";
  TMessageFile messages(dir);
  const MessageLocation m = LocateMessage(messages, 181);
  const std::string text = ReadMessageText(messages, m);
  const TFullHeader full = FullHeader(m.Header, text, THeadersFile::Load(dir).Find(181));
  std::string shown;
  for (std::size_t page = 0; page < pages.size(); ++page) {
    const Lines& screen = pages[page];
    const bool last = page + 1 == pages.size();
    EXPECT_EQ(screen[0], "Subj: Re: Favorite fast food items") << page;
    EXPECT_EQ(screen[1], "To  : Nightfox") << page;
    EXPECT_EQ(screen[2], "From: Accession") << page;
    if (!last) {
      EXPECT_EQ(screen[37], "--More--") << page;
    }
    for (std::size_t r = 5; r < (last ? 38u : 37u); ++r) {
      EXPECT_LE(Columns(screen[r]), 79u) << page << " " << r;
      for (char c : screen[r])
        if (c != ' ') shown += c;
    }
  }
  EXPECT_EQ(shown, Glyphs(std::string_view(text).substr(full.TextStart)));
  EXPECT_EQ(text.substr(0, full.TextStart), "Subject: Re: Favorite fast food items\xE3");

  // Conference 4008, message 16: a subject of 85 characters on two rows, and no
  // header line left in the text.
  ASSERT_TRUE(w.OpenConference(GridRowOf(w, "4008")));
  for (const char* key : {"1", "6", "\r"}) ASSERT_TRUE(w.Type(key));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Row(40).find("(16 of 20):") != std::string::npos && w.Settled(); }));
  EXPECT_EQ(w.Row(1) + " " + w.Row(2),
            "Subj: Now Shipping: the 2026 edition of The ARRL Repeater Directory powered by RepeaterBook");
  EXPECT_LE(Columns(w.Row(1)), 79u);
  EXPECT_TRUE(w.Row(3).starts_with("To  : ")) << w.Row(3);
  EXPECT_EQ(w.RowWith("Subject: "), 0);

  // Conference 4016 is listed but has no index file.
  ASSERT_TRUE(w.OpenConference(GridRowOf(w, "4016")));
  EXPECT_EQ(w.Row(1), "There are no messages in this conference.");
  EXPECT_EQ(w.RowWith("Subj: "), 0) << "the message before is gone";
  EXPECT_NE(w.Row(40).find("(0 of 0):"), std::string::npos);

  // A second board's packet: the full subject from its HEADERS.DAT.
  fs::copy_file(test::FixturePath("qwk-real/vision3/TESTBBS.QWK"), w.Downloads() / "TESTBBS.QWK");
  w.Open(w.Downloads() / "TESTBBS.QWK");
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.GridRows().size() == 2; }));
  ASSERT_TRUE(w.OpenConference(2));
  EXPECT_EQ(w.Row(1), "Subj: This is a very long subject!!!");
  EXPECT_EQ(w.Row(3), "From: Felonius");
  EXPECT_EQ(w.Row(6), "Did this long subject line come through?");
}

TEST(ReaderWindow, GridKeysColumnsAndTooltips) {
  const std::string longName = "A conference whose name is far too long for its column";
  TestPacket p;
  p.Conferences = {{"1", "Short", {Message("Only", 1)}}, {"3", longName, {}}, {"7", "Seven", {}}};
  p.Conferences[2].WriteNdx = false;  // conference 3 has an empty index file
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  w.Main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.Main.get()));
  w.Open(w.Zip(p, "keys.qwk"));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.GridRows().size() == 3; }));
  QTableWidget& grid = *w.Main->confGrid;

  // Enter on a row opens its conference; the terminal takes the keys.
  auto enterOn = [&](int row) {
    grid.setFocus();
    grid.setCurrentCell(row - 1, 0);
    QTest::keyClick(&grid, Qt::Key_Return);
  };
  enterOn(3);
  ASSERT_TRUE(w.WaitForRow(40, "[1] Short (?=Menu) (1 of 1):"));
  EXPECT_EQ(w.Row(1), "Subj: Only");
  EXPECT_TRUE(w.Main->Terminal->hasFocus());
  // No index file, and an empty one: no messages, on a cleared screen.
  enterOn(1);
  ASSERT_TRUE(w.WaitForRow(40, "[7] Seven (?=Menu) (0 of 0):"));
  EXPECT_EQ(w.Row(1), "There are no messages in this conference.");
  EXPECT_EQ(w.RowWith("Only"), 0);
  enterOn(2);
  ASSERT_TRUE(w.WaitForRow(40, "[3] " + longName + " (?=Menu) (0 of 0):"));
  EXPECT_EQ(w.Row(1), "There are no messages in this conference.");

  // A name cut by its column shows whole as a tooltip; one that fits shows none.
  auto tipAt = [&](int row, int col) {
    const QRect cell = CellRect(w, row, col);
    QHelpEvent help(QEvent::ToolTip, cell.center(), grid.viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(grid.viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  EXPECT_EQ(tipAt(3, 1), "");
  EXPECT_EQ(tipAt(2, 1), longName);
  QToolTip::hideText();

  // The columns can be widened with the mouse; a horizontal scroll bar may come then.
  QHeaderView& header = *grid.horizontalHeader();
  const int edge = header.sectionViewportPosition(1) + header.sectionSize(1) - 1;
  const int y = header.height() / 2;
  EXPECT_EQ(grid.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QTest::mousePress(header.viewport(), Qt::LeftButton, {}, QPoint(edge, y));
  QTest::mouseMove(header.viewport(), QPoint(edge + 150, y));
  QTest::mouseRelease(header.viewport(), Qt::LeftButton, {}, QPoint(edge + 150, y));
  EXPECT_GE(grid.columnWidth(1), 146 + 140);
  EXPECT_EQ(grid.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST(ReaderWindow, CtrlXOnlineIsTheTerminalsKeyAndOfflineExits) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  w.Main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.Main.get()));
  auto ctrlX = [](QWidget* widget) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_X, QString("\x18"), Qt::ControlModifier);
  };
  // Online, in the terminal: byte 24 goes out (to the BBS: with none connected, its
  // error box), and the window stays.
  w.Main->Modes.On(TModeEvent::Dialled);
  w.Main->Terminal->setFocus();
  ctrlX(w.Main->Terminal);
  ASSERT_TRUE(TWindow::WaitFor([&] { return !w.Received.empty(); }));
  EXPECT_EQ(w.Received, std::vector<std::string>{"\x18"});
  EXPECT_TRUE(w.Main->isVisible());
  // Online, elsewhere in the window: "E&xit".
  w.Main->confGrid->setFocus();
  ctrlX(w.Main->confGrid);
  EXPECT_FALSE(w.Main->isVisible());

  // Offline, in the terminal: "E&xit" as well.
  TWindow offline;
  ASSERT_TRUE(offline.WaitForGreeting());
  offline.Main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(offline.Main.get()));
  offline.Main->Terminal->setFocus();
  ctrlX(offline.Main->Terminal);
  EXPECT_FALSE(offline.Main->isVisible());
  EXPECT_TRUE(offline.Received.empty());
}

}  // namespace
}  // namespace tovrik
