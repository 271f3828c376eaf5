// Opening packets in the main window: built packets zipped here and real packets
// of BBSes, through the tool-bar button, the file menu and the command line, down
// to the grid, the caption, the terminal's lines and the packet's name.
#include <QProgressBar>

#include <gtest/gtest.h>

#include "app/qt/WindowTestSupport.h"
#include "support/QueuedMarker.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TestMessage;
using test::OneLineMessage;
using test::TestPacket;
using test::ThreeConferences;
using test::TWindow;
using test::TZipMember;
using Lines = std::vector<std::string>;

TEST(PacketWindow, BuiltPacketsFillTheGridAndKeepTheirNames) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());

  // 25 conferences, from the file menu: a dot when 20 and when 10 are left.
  TestPacket big;
  big.BBSName = "Big Board";
  big.BBSID = "BIG";
  for (int i = 1; i <= 25; ++i) big.Conferences.push_back({std::to_string(i), "Conf " + std::to_string(i)});
  big.Conferences[0].Messages = {OneLineMessage("only")};
  w.Dialogs.FileAnswers.push_back(QString::fromStdString(w.Zip(big, "big.qwk").string()));
  w.Main->ActionOpenPacket->trigger();
  ASSERT_TRUE(w.WaitForRow(6, "1 Conferences have messages.")) << w.Row(6);
  EXPECT_EQ(w.FirstRows(6), (Lines{"Exploding packet....", "Processing conferences...", "..", "",
                                    "25 Conferences Processed.", "1 Conferences have messages."}));
  EXPECT_EQ(w.Main->GridRowCount(), 26);
  EXPECT_EQ(w.GridRows().front(), "25|Conf 25|0");
  EXPECT_EQ(w.GridRows().back(), "1|Conf 1|1");
  EXPECT_EQ(w.Main->windowTitle(), "Selvo - Big Board[BIG]");
  EXPECT_EQ(w.Main->StatusText(0), "Ready.");
  EXPECT_EQ(w.Main->Meter1->value(), 100) << "the unzipper's progress reaches the meter";

  // A smaller packet from the tool bar: chosen as mybbs.qwk, named mybbs.QWK after.
  // It has a welcome screen of its own, and the work path has one.
  test::WriteFile(w.Work() / "WELCOME.ANS", "\x1b[1;33mWELCOME FROM THE WORK PATH\x1a SAUCE");
  const fs::path packet = w.Zip(ThreeConferences(), "mybbs.qwk", [](std::vector<TZipMember>& m) {
    m.push_back({"WELCOME.ANS", "WELCOME FROM THE PACKET"});
  });
  w.Open(packet);
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.RowWith("WELCOME FROM THE WORK PATH") > 0; }));
  EXPECT_EQ(w.GridRows(), (Lines{"12|Twelve|1", "7|Seven|0", "0|Main|2"})) << "no rows of the bigger packet";
  EXPECT_EQ(w.Main->windowTitle(), "Selvo - Night Owl[OWL]");
  EXPECT_EQ(w.FirstRows(9), (Lines{"Exploding packet....", "Processing conferences...", "", "",
                                    "3 Conferences Processed.", "2 Conferences have messages.", "", "",
                                    "WELCOME FROM THE WORK PATH"}));
  EXPECT_EQ(w.RowWith("SAUCE"), 0);
  EXPECT_EQ(w.RowWith("FROM THE PACKET"), 0);
  EXPECT_TRUE(fs::exists(w.Work() / "mybbs" / "WELCOME.ANS"));
  EXPECT_EQ(w.DownloadFiles(), (Lines{"big.QWK", "mybbs.QWK"}));
  EXPECT_TRUE(w.Reader().PacketLoaded);
  // The last packet is remembered in the settings file.
  const std::string saved = (w.Downloads() / "mybbs").string();
  EXPECT_EQ(w.Main->Configuration->LastPacket, saved);
  EXPECT_NE(test::ReadFile(w.Dir / "selvo.ini").find("LastPacket=" + saved), std::string::npos);
  EXPECT_EQ(w.Dialogs.Messages(), QStringList());
}

TEST(PacketWindow, FailingPacketsReportAndKeepTheirQwkName) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());

  // Not a ZIP archive: the unzipper's error in the standard error box.
  test::WriteFile(w.Downloads() / "junk.qwk", std::string(300, 'J'));
  w.Open(w.Downloads() / "junk.qwk");
  ASSERT_EQ(w.Dialogs.Calls.size(), 2u);  // the chooser, then the error box
  EXPECT_EQ(w.Dialogs.Calls[1].Icon, QMessageBox::Critical);
  EXPECT_FALSE(w.Dialogs.Calls[1].Text.isEmpty());
  EXPECT_EQ(w.DownloadFiles(), Lines{"junk.QWK"});
  EXPECT_FALSE(w.Reader().PacketLoaded);
  EXPECT_EQ(w.Main->GridRowCount(), 2) << "the grid as it was";
  EXPECT_FALSE(fs::exists(w.Work() / "junk")) << "no packet folder is left";
  EXPECT_TRUE(fs::is_empty(w.Work()));

  // One corrupt item: a line for it, and the rest is opened.
  const fs::path crc = w.Zip(ThreeConferences(), "crc.qwk", [](std::vector<TZipMember>& m) {
    for (auto& member : m) member.BadCrc = member.Name == "012.NDX";
  });
  w.Open(crc);
  ASSERT_TRUE(w.WaitForRow(2, "Failed CRC Check: 012.NDX")) << w.Row(2);
  EXPECT_EQ(w.GridRows().size(), 3u);
  EXPECT_EQ(w.GridRows().back(), "0|Main|2");
  EXPECT_EQ(w.Dialogs.Calls.size(), 3u);
  EXPECT_TRUE(w.Reader().PacketLoaded);

  // No control file: its box; the grid and caption stay as they were.
  const fs::path noControl = w.Zip(ThreeConferences(), "noctl.qwk", [](std::vector<TZipMember>& m) {
    std::erase_if(m, [](const TZipMember& member) { return member.Name == "CONTROL.DAT"; });
  });
  w.Open(noControl);
  ASSERT_EQ(w.Dialogs.Calls.size(), 5u);
  EXPECT_EQ(w.Dialogs.Calls[4].Text, "Unable to parse QWK packet control file.");
  EXPECT_EQ(w.Dialogs.Calls[4].Caption, "Error");
  EXPECT_EQ(w.Dialogs.Calls[4].Icon, QMessageBox::Critical);
  EXPECT_EQ(w.GridRows().size(), 3u);
  EXPECT_EQ(w.Main->windowTitle(), "Selvo - Night Owl[OWL]");
  EXPECT_EQ(w.DownloadFiles(), (Lines{"crc.QWK", "junk.QWK", "noctl.QWK"}));
}

TEST(PacketWindow, RealPackets) {
  const fs::path hispa = test::FixturePath("qwk-real/HISPAMSX.QWK");
  ASSERT_TRUE(fs::exists(hispa)) << hispa;
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  fs::copy_file(hispa, w.Downloads() / "HISPAMSX.QWK");
  w.Open(w.Downloads() / "HISPAMSX.QWK");
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.RowWith("15 Conferences have messages.") > 0; }));
  EXPECT_EQ(w.Main->windowTitle(), "Selvo - HispaMSX BBS[HISPAMSX]");
  const Lines grid = w.GridRows();
  ASSERT_EQ(grid.size(), 72u);
  EXPECT_EQ(grid.back(), "0|E-mail|0") << "the control file's first conference is listed last";
  const auto it4001 = std::find_if(grid.begin(), grid.end(), [](const std::string& r) { return r.starts_with("4001|"); });
  ASSERT_NE(it4001, grid.end());
  EXPECT_TRUE(it4001->ends_with("|837"));
  EXPECT_EQ(w.RowWith("72 Conferences Processed."), w.RowWith("15 Conferences have messages.") - 1);

  // Reading it: the first message, then the next one typed through the loopback.
  w.AutoPager = " ";
  ASSERT_TRUE(w.OpenConference(static_cast<int>(it4001 - grid.begin()) + 1));
  EXPECT_TRUE(w.Row(1).starts_with("Subj: "));
  EXPECT_TRUE(w.Row(40).starts_with("[4001] "));
  EXPECT_NE(w.Row(40).find("(1 of 837):"), std::string::npos);
  EXPECT_EQ(w.Main->StatusText(1), "There are 837 messages in this conference..");
  ASSERT_TRUE(w.Type("n"));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Row(40).find("(2 of 837):") != std::string::npos; })) << w.Row(40);
  EXPECT_EQ(w.Main->StatusText(1), "Reading Message #2 of 837");

  // A much smaller packet after it leaves no rows of the first.
  const fs::path testbbs = test::FixturePath("qwk-real/vision3/TESTBBS.QWK");
  fs::copy_file(testbbs, w.Downloads() / "testbbs.qwk");
  w.Open(w.Downloads() / "testbbs.qwk");
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.GridRows().size() == 2; }));
  EXPECT_EQ(w.GridRows(), (Lines{"0|Private Mail|0", "1|General Discussion|1"}));
  EXPECT_EQ(w.Main->Online->InputMode(), imIdle) << "the prompt of the old packet is gone";
  EXPECT_TRUE(fs::exists(w.Downloads() / "testbbs.QWK"));
  ASSERT_TRUE(w.OpenConference(2));
  EXPECT_EQ(w.Row(40), "[1] General Discussion (?=Menu) (1 of 1):");
}

TEST(PacketWindow, PacketOnAReadOnlyFolderIsOpenedAndRead) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  test::TempDir media;
  const fs::path packet = media / "TESTBBS.QWK";
  fs::copy_file(test::FixturePath("qwk-real/vision3/TESTBBS.QWK"), packet);
  test::TReadOnlyFolder readOnly(media.path(), {w.Dir.path()});
  if (!readOnly.Refuses()) GTEST_SKIP() << "this machine lets every folder be written";

  w.Open(packet);
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.RowWith("1 Conferences have messages.") > 0; }));
  EXPECT_TRUE(w.Dialogs.Messages().isEmpty()) << w.Dialogs.Messages().join("; ").toStdString();
  EXPECT_EQ(w.GridRows(), (Lines{"0|Private Mail|0", "1|General Discussion|1"}));
  ASSERT_TRUE(w.OpenConference(2));
  EXPECT_EQ(w.Row(1), "Subj: This is a very long subject!!!");
  EXPECT_EQ(w.Row(6), "Did this long subject line come through?");
  // The packet is where it was, under its own name; no copy is left behind.
  std::vector<std::string> onMedia, inWork;
  for (const auto& e : fs::directory_iterator(media.path())) onMedia.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(w.Work())) inWork.push_back(e.path().filename().string());
  EXPECT_EQ(onMedia, Lines{"TESTBBS.QWK"});
  EXPECT_EQ(inWork, Lines{"TESTBBS"});
}

TEST(PacketWindow, CommandLinePacketOpensAfterTheFirstActivation) {
  TWindow w("", false);
  const fs::path packet = w.Zip(ThreeConferences(), "start.qwk");
  w.Start(packet.string());
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Reader().PacketLoaded; }));
  // The greeting came first and was cleared with the screen; it never lands in
  // the middle of the packet's lines.
  EXPECT_EQ(w.FirstRows(2), (Lines{"Exploding packet....", "Processing conferences..."}));
  EXPECT_EQ(w.RowWith("Connected."), 0);
  EXPECT_EQ(w.GridRows().size(), 3u);
  EXPECT_EQ(w.Main->windowTitle(), "Selvo - Night Owl[OWL]");
  EXPECT_EQ(w.DownloadFiles(), Lines{"start.QWK"});
  EXPECT_TRUE(w.Dialogs.Calls.empty()) << "no chooser, no box";
  // Later activations do not open it again (the name it was given is gone, so a
  // second opening would end in the rename's box).
  w.Main->FormActivate();
  ASSERT_TRUE(test::QueuedMarkerRan(w.Main.get()));
  EXPECT_TRUE(w.Dialogs.Calls.empty());

  // A path that is no packet: the rename's box, as if chosen.
  TWindow bad("", false);
  bad.Start((bad.Downloads() / "missing.qwk").string());
  ASSERT_TRUE(TWindow::WaitFor([&] { return !bad.Dialogs.Calls.empty(); }));
  EXPECT_EQ(bad.Dialogs.Messages(), QStringList{"Unable to rename packet."});
}

}  // namespace
}  // namespace tovrik
