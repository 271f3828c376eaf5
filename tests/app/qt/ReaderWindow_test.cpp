// Reading messages in the main window: the screen a conference opens with, and
// the reader's keys and the pager's typed as bytes on the local port, through the
// local server into the reader, with the window's event loop running the waits.
#include <QProgressBar>

#include <gtest/gtest.h>

#include "app/qt/WindowTestSupport.h"
#include "config/qt/uConfig.h"
#include "qwk/PacketOpener.h"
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
  EXPECT_EQ(w.Reader().InputMode, imReader);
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
  w.Main->confGridDblClick();  // returns once the wait has ended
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

}  // namespace
}  // namespace tovrik
