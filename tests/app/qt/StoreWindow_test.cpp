// The window with its mail store, on a real packet: read marks that survive a
// restart, the grid's "New" column and the first-unread start, "U" across
// conferences, and the list and thread keys. Each window has a store of its own
// (TWindow points XDG_DATA_HOME into its folder).
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextEdit>

#include <filesystem>
#include <string>

#include "app/ReaderStore.h"
#include "app/qt/WindowTestSupport.h"
#include "app/qt/frmSearch.h"

namespace fs = std::filesystem;
using tovrik::imReader;
using tovrik::test::TWindow;

namespace {

// The grid row (1-based) of the conference, 0 when it is not listed.
int RowOf(const TWindow& w, const char* conference) {
  for (int r = 1; r < w.Main->GridRowCount(); ++r)
    if (w.Main->GridCell(0, r) == conference) return r;
  return 0;
}

std::string NewOf(const TWindow& w, const char* conference) {
  return w.Main->GridCell(3, RowOf(w, conference)).toStdString();
}

// Opens HISPAMSX from the download folder and waits for its listing and for
// the store to have taken it in.
// A long message ends at its first page, which marks it read.
bool OpenHispa(TWindow& w) {
  w.AutoPager = "q";
  if (!w.WaitForGreeting()) return false;
  const fs::path packet = w.Downloads() / "HISPAMSX.QWK";
  if (!fs::exists(packet)) fs::copy_file(tovrik::test::FixturePath("qwk-real/HISPAMSX.QWK"), packet);
  w.Open(packet);
  return TWindow::WaitFor([&] {
    return w.RowWith("15 Conferences have messages.") > 0 && !NewOf(w, "4001").empty() && w.Main->Modes.Allows(tovrik::TCommand::OpenConference);
  });
}

// Types the key at the prompt and waits for the prompt to show the text.
bool Key(TWindow& w, const std::string& key, const std::string& prompt) {
  if (!w.Type(key)) return false;
  return TWindow::WaitFor([&] {
    return w.Main->Online->InputMode() == imReader && w.Settled() && w.Row(40).find(prompt) != std::string::npos;
  });
}

bool Open(TWindow& w, const char* conference, const std::string& prompt) {
  return w.OpenConference(RowOf(w, conference)) &&
         TWindow::WaitFor([&] { return w.Settled() && w.Row(40).find(prompt) != std::string::npos; });
}

}  // namespace

TEST(StoreWindow, ReadMarksSurviveARestart) {
  TWindow w;
  ASSERT_TRUE(OpenHispa(w));
  EXPECT_EQ(w.Main->GridCell(3, 0), "New");
  EXPECT_EQ(NewOf(w, "4008"), "20");
  EXPECT_EQ(NewOf(w, "4001"), "837");

  ASSERT_TRUE(Open(w, "4008", "(1 of 20)"));
  ASSERT_TRUE(Key(w, "n", "(2 of 20)"));
  ASSERT_TRUE(Key(w, "n", "(3 of 20)"));
  EXPECT_TRUE(TWindow::WaitFor([&] { return NewOf(w, "4008") == "17"; })) << NewOf(w, "4008");

  // The program again: the same packet's grid counts what is left, and the
  // conference opens at its first unread message.
  w.Main.reset();
  w.Start();
  ASSERT_TRUE(OpenHispa(w));
  EXPECT_EQ(NewOf(w, "4008"), "17");
  EXPECT_EQ(NewOf(w, "4001"), "837");
  ASSERT_TRUE(Open(w, "4008", "(4 of 20)"));
  EXPECT_EQ(NewOf(w, "4008"), "16");

  // The menu lists the store's keys.
  fs::copy_file(fs::path(TOVRIK_SOURCE_DIR) / "resources/share/READMENU.ANS", w.Dir / "READMENU.ANS");
  ASSERT_TRUE(Key(w, "?", "(4 of 20)"));
  for (const char* key : {"  U  ", "  M  ", "  L  ", "  ]  ", "  [  "})
    EXPECT_GT(w.RowWith(key), 0) << key;

  // "M" takes the mark off the message on screen, and puts it back.
  ASSERT_TRUE(Key(w, "m", "Marked unread."));
  EXPECT_EQ(NewOf(w, "4008"), "17");
  ASSERT_TRUE(Key(w, "m", "Marked read."));
  EXPECT_EQ(NewOf(w, "4008"), "16");
}

TEST(StoreWindow, NextUnreadCrossesIntoTheNextConference) {
  TWindow w;
  ASSERT_TRUE(OpenHispa(w));
  ASSERT_TRUE(Open(w, "4006", "(1 of 2)"));
  ASSERT_TRUE(Key(w, "u", "(2 of 2)"));
  ASSERT_TRUE(Key(w, "u", "(1 of 24)"));
  EXPECT_TRUE(w.Row(40).starts_with("[4007] ")) << w.Row(40);
  EXPECT_EQ(NewOf(w, "4006"), "0");
  EXPECT_EQ(NewOf(w, "4007"), "23");
}

TEST(StoreWindow, NoUnreadMessagesLeft) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  tovrik::test::TestPacket owl = tovrik::test::ThreeConferences();
  owl.Conferences[0].Messages[1].Number = "2";
  w.Open(w.Zip(owl, "OWL.QWK"));
  ASSERT_TRUE(TWindow::WaitFor([&] { return !NewOf(w, "0").empty() && w.Main->Modes.Allows(tovrik::TCommand::OpenConference); }));
  EXPECT_EQ(NewOf(w, "0"), "2");
  EXPECT_EQ(NewOf(w, "7"), "0");
  ASSERT_TRUE(Open(w, "0", "(1 of 2)"));
  ASSERT_TRUE(Key(w, "u", "(2 of 2)"));
  ASSERT_TRUE(Key(w, "u", "(1 of 1)"));
  EXPECT_TRUE(w.Row(40).starts_with("[12] ")) << w.Row(40);
  ASSERT_TRUE(Key(w, "u", "No unread messages."));
  EXPECT_EQ(NewOf(w, "0"), "0");
  EXPECT_EQ(NewOf(w, "12"), "0");
  // All read: the conference opens at its first message.
  ASSERT_TRUE(Open(w, "0", "(1 of 2)"));
}

TEST(StoreWindow, ListAndThreadKeys) {
  TWindow w;
  ASSERT_TRUE(OpenHispa(w));
  ASSERT_TRUE(Open(w, "4008", "(1 of 20)"));

  // The list: one line a message, the first read and the rest unread.
  ASSERT_TRUE(Key(w, "l", "(1 of 20)"));
  EXPECT_TRUE(w.Row(1).find("From") != std::string::npos) << w.Row(1);
  EXPECT_TRUE(w.Row(3).starts_with("    1   ")) << w.Row(3);
  EXPECT_TRUE(w.Row(4).starts_with("    2 * ")) << w.Row(4);
  EXPECT_TRUE(w.Row(14).find("Just saying Hello to the HAMS") != std::string::npos) << w.Row(14);
  EXPECT_TRUE(w.Row(22).starts_with("   20 * ")) << w.Row(22);
  // A number and Enter reads that message.
  ASSERT_TRUE(Key(w, "1", "(1 of 20)"));
  ASSERT_TRUE(Key(w, "2", "(1 of 20)"));
  ASSERT_TRUE(Key(w, "\r", "(12 of 20)"));
  EXPECT_EQ(w.Row(1), "Subj: Just saying Hello to the HAMS");

  // "]" follows the thread, "[" goes back to the message answered.
  ASSERT_TRUE(Key(w, "]", "(13 of 20)"));
  ASSERT_TRUE(Key(w, "]", "(14 of 20)"));
  ASSERT_TRUE(Key(w, "[", "(13 of 20)"));
  ASSERT_TRUE(Key(w, "[", "(12 of 20)"));
  ASSERT_TRUE(Key(w, "[", "No message answered."));

  // A longer list pages as a message does.
  ASSERT_TRUE(Open(w, "4005", "(1 of 126)"));
  w.PagerScreens.clear();
  ASSERT_TRUE(Key(w, "l", "(1 of 126)"));
  ASSERT_EQ(w.PagerScreens.size(), 1u);
  const std::vector<std::string>& page = w.PagerScreens[0];
  EXPECT_TRUE(page[2].starts_with("    1   ")) << page[2];
  EXPECT_TRUE(page[37].starts_with("   36 * ")) << page[37];
  EXPECT_EQ(page[38], "--More--");
}

TEST(StoreWindow, SearchFindsAnEarlierPacketsMessageAndOpensIt) {
  TWindow w;
  ASSERT_TRUE(OpenHispa(w));
  // A later packet of another BBS, and the earlier one's folder cleared away.
  const fs::path owl = w.Zip(tovrik::test::ThreeConferences(), "OWL.QWK");
  auto openOwl = [&] {
    w.Open(owl);
    return TWindow::WaitFor([&] {
      return w.Reader().ControlInfo.BBSID == "OWL" && !NewOf(w, "0").empty() &&
             w.Main->Modes.Allows(tovrik::TCommand::OpenConference);
    });
  };
  ASSERT_TRUE(openOwl());
  fs::remove_all(w.Work() / "HISPAMSX");

  w.Main->mnuSearch->trigger();
  tovrik::TfrmSearch& search = *w.Main->frmSearch;
  EXPECT_TRUE(search.isVisible());
  EXPECT_EQ(search.cbScope->currentText(), "Everything stored");
  search.editQuery->setText("subject:forth");  // the hits come as the query is typed
  auto rowOf = [&](int32_t conference, int32_t number) {
    for (std::size_t i = 0; i < search.Hits().size(); ++i)
      if (search.Hits()[i].Conference == conference && search.Hits()[i].Number == number) return static_cast<int>(i);
    return -1;
  };
  const int row = rowOf(4006, 1344);
  ASSERT_GE(row, 0);
  EXPECT_EQ(search.gridHits->item(row, 1)->text(), "HISPAMSX");
  EXPECT_EQ(search.gridHits->item(row, 2)->text(), "4006 DOVE-Net Programming");
  EXPECT_EQ(search.gridHits->item(row, 4)->text(), "FORTH");
  // The preview marks the words found.
  search.editQuery->setText("forth");
  ASSERT_GE(rowOf(4006, 1344), 0);
  search.gridHits->setCurrentCell(rowOf(4006, 1344), 0);
  const tovrik::TSearchHit& hit = search.Hits()[static_cast<std::size_t>(rowOf(4006, 1344))];
  ASSERT_FALSE(hit.TextSpans.empty());
  QTextCursor at(search.memoPreview->document());
  const std::string text = search.memoPreview->toPlainText().toStdString();
  at.setPosition(static_cast<int>(QString::fromStdString(text.substr(0, hit.TextSpans[0].Offset)).size()) + 1);
  EXPECT_EQ(at.charFormat().background().color(), QColor(Qt::yellow));
  EXPECT_EQ(search.memoPreview->toPlainText().mid(at.position() - 1, 5).toLower(), "forth");
  // This packet: the other BBS's has none of it.
  search.cbScope->setCurrentIndex(1);
  EXPECT_TRUE(search.Hits().empty());
  search.cbScope->setCurrentIndex(3);

  // Enter on the hit: its packet is unpacked again and the reader shows it.
  search.gridHits->setCurrentCell(rowOf(4006, 1344), 0);
  QTest::keyClick(&search, Qt::Key_Return);
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Settled() && w.Row(40).find("(1 of 2)") != std::string::npos; }))
      << w.Row(40);
  EXPECT_TRUE(w.Row(40).starts_with("[4006] ")) << w.Row(40);
  EXPECT_EQ(w.Row(1), "Subj: FORTH");
  EXPECT_TRUE(fs::is_directory(w.Work() / "HISPAMSX"));

  // With the packet file gone as well, the store's own copy is shown.
  ASSERT_TRUE(openOwl());
  fs::remove_all(w.Work() / "HISPAMSX");
  fs::remove(w.Downloads() / "HISPAMSX.QWK");
  search.Refresh();
  const int again = rowOf(4006, 1345);
  ASSERT_GE(again, 0);
  search.gridHits->setCurrentCell(again, 0);
  const QRect cell = search.gridHits->visualItemRect(search.gridHits->item(again, 0));
  // As the window system delivers a double-click: a click, then the double-click.
  QTest::mouseClick(search.gridHits->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(search.gridHits->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Settled() && w.RowWith("from the mail store") > 0; }))
      << testing::PrintToString(w.FirstRows(8)) << w.Row(40);
  EXPECT_EQ(w.Row(1), "Subj: Re: FORTH");
  EXPECT_TRUE(TWindow::WaitFor([&] { return w.Main->Online->InputMode() == imReader; }));
}

TEST(StoreWindow, AStoreThatCannotBeOpenedIsReportedOnceAndReadingGoesOn) {
  TWindow w("", false);
  // Where the store's folder should be, a file.
  fs::create_directories(w.Dir / "data");
  tovrik::test::WriteFile(w.Dir / "data" / "tovrik", "not a folder");
  w.Start();
  ASSERT_TRUE(w.WaitForGreeting());
  const QStringList boxes = w.Dialogs.Messages();
  ASSERT_EQ(boxes.size(), 1) << boxes.join("|").toStdString();
  EXPECT_TRUE(boxes[0].contains("tovrik.db")) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].endsWith("Packets are read as before, without it.")) << boxes[0].toStdString();

  fs::copy_file(tovrik::test::FixturePath("qwk-real/HISPAMSX.QWK"), w.Downloads() / "HISPAMSX.QWK");
  w.AutoPager = "q";
  w.Open(w.Downloads() / "HISPAMSX.QWK");
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.RowWith("15 Conferences have messages.") > 0; }));
  EXPECT_EQ(NewOf(w, "4008"), "");
  ASSERT_TRUE(Open(w, "4008", "(1 of 20)"));
  ASSERT_TRUE(Key(w, "n", "(2 of 20)"));
  ASSERT_TRUE(Key(w, "u", "No unread messages."));
  EXPECT_EQ(w.Dialogs.Messages().size(), 1) << "one box only";
}
