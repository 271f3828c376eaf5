// The status window and the Qt notification road, offscreen, with the scripted
// protocol on a descriptor port whose user-interface thread is the Qt event loop.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "platform/qt/Dialogs.h"
#include "support/QtPortRigs.h"
#include "support/ScriptedProtocol.h"
#include "support/TestSupport.h"
#include "transfer/ProtocolLog.h"
#include "transfer/qt/ProtocolStatus.h"
#include "transfer/qt/QtNotifySink.h"

namespace tovrik::test {
namespace {

// Each test plays the remote side of a transfer: it writes script lines such as OFFER, DATA, EOF
// and END into one end of a socket pair, and the receiver on the port answers with lines such as
// READY and GO. What the receiver does reaches the window's labels and the event recorder, and
// WaitFor() polls these until they show the expected state. Start() comes before any script line.
// The finish count marks the end of a transfer, and the tests check the window's visibility only
// after it has risen.
class ProtocolStatusWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Connected());
    protocol_.SetComPort(&rig_.Port());
    protocol_.SetNotifySink(std::make_shared<TQtNotifySink>());
    protocol_.SetProtocol(std::make_unique<TScriptedProtocol>());
    protocol_.SetBlockCheckMethod(bcmCrc32);
    protocol_.SetDestinationDirectory(dir_.path().string());
    protocol_.SetStatusInterval(1);
    protocol_.SetStatusDisplay(&status_);
    status_.SetProtocol(&protocol_);
    events_.Attach(protocol_, rig_.Ui());
  }

  // The name must be the object name of a QLabel in the window, because findChild() gives null for
  // any other and the result is used at once.
  QString Text(const char* label) { return status_.findChild<QLabel*>(label)->text(); }
  bool PeerSaw(const std::string& text) {
    return rig_.WaitFor([&] { return rig_.Received().find(text) != std::string::npos; });
  }
  // Waiting for READY ensures the receiver is running before a script line is sent. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void Start() {
    protocol_.ReceiveFiles();
    ASSERT_TRUE(PeerSaw("READY\n"));
  }

  // Members are destroyed in reverse order, so protocol_ goes before the window, the folder and
  // the port it was pointed at. Keep rig_ first.
  TSocketPairRig rig_{std::make_unique<TQtUiThread>(), "FdPortOnQt"};
  TempDir dir_;
  TScriptedDialogs dialogs_;
  TProtocolStatus status_;
  TProtocol protocol_;
  TEventRecorder events_;
};

TEST_F(ProtocolStatusWindow, AppearsWithTheFirstStatusShowsTheValuesAndHidesWithTheLast) {
  EXPECT_EQ(status_.windowTitle(), "Protocol Status");
  EXPECT_FALSE(status_.isVisible());
  Start();
  EXPECT_TRUE(status_.isVisible());

  // Half of the offered file: with blocks of 1024, 4096 bytes make 4 blocks, and 2048 bytes are 2
  // done, 2 left and 50 percent.
  rig_.Send("OFFER averyveryverylongname.qwk 4096\nDATA " + std::string(2048, 'x') + "\n");
  // Only this label is waited for. The others are read straight after it, so the same status must
  // have filled them too.
  ASSERT_TRUE(rig_.WaitFor([&] { return Text("lblBytesTransferred") == "2048"; })) << Text("lblBytesTransferred").toStdString();
  EXPECT_EQ(Text("lblProtocol"), "Zmodem");
  EXPECT_EQ(Text("lblBlockCheck"), "Crc32");
  // The name has 25 characters; the window keeps the first 18 and adds three dots.
  EXPECT_EQ(Text("lblFileName"), "averyveryverylongn...");
  EXPECT_EQ(Text("lblFileSize"), "4096");
  EXPECT_EQ(Text("lblBlockSize"), "1024");
  EXPECT_EQ(Text("lblTotalBlocks"), "4");
  EXPECT_EQ(Text("lblBytesRemaining"), "2048");
  EXPECT_EQ(Text("lblBlocksTransferred"), "2");
  EXPECT_EQ(Text("lblBlocksRemaining"), "2");
  EXPECT_EQ(Text("lblBlockErrors"), "0");
  EXPECT_EQ(Text("lblStatus"), "OK");
  EXPECT_EQ(status_.findChild<QProgressBar*>("barProgress")->value(), 50);

  rig_.Send("EOF\nEND\n");
  ASSERT_TRUE(rig_.WaitFor([&] { return events_.Finishes == 1; }));
  EXPECT_EQ(events_.LastFinish, 0);
  // Read without a further wait: the window must already be hidden when the finish is counted.
  EXPECT_FALSE(status_.isVisible());
  EXPECT_FALSE(events_.OffUiThread);
}

TEST_F(ProtocolStatusWindow, CancelEndsTheTransfer) {
  Start();
  rig_.Send("OFFER part 100\nDATA abc\n");
  // GO shows that the offer was taken, so the click lands in the middle of a file.
  ASSERT_TRUE(PeerSaw("GO\n"));
  auto* cancel = status_.findChild<QPushButton*>("btnCancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(rig_.WaitFor([&] { return events_.Finishes == 1; }));
  EXPECT_EQ(events_.LastFinish, -6005);
  EXPECT_TRUE(PeerSaw("CANCEL\n"));
  EXPECT_FALSE(status_.isVisible());
}

// Where the program knows better why a transfer ends, the status window and the
// history's failed line show its text; other statuses keep the protocol's.
TEST_F(ProtocolStatusWindow, TheProgramsTextForAStatusShowsInTheWindowAndTheHistory) {
  TProtocolLog log;
  log.HistoryName = (dir_ / "TRANSFER.HIS").string();
  log.DateTimeText = [] { return "now"; };
  protocol_.SetProtocolLog(&log);
  protocol_.SetStatusTextSource([](int32_t status) { return status == tsCancelRequested ? "You hung up" : ""; });
  Start();
  rig_.Send("OFFER part 100\nDATA abc\n");
  ASSERT_TRUE(PeerSaw("GO\n"));
  // The three bytes of "abc" must be on display first, so that the OK below comes from a status of
  // the running transfer.
  ASSERT_TRUE(rig_.WaitFor([&] { return Text("lblBytesTransferred") == "3"; }));
  EXPECT_EQ(Text("lblStatus"), "OK");
  rig_.Send("STATUS " + std::to_string(tsCancelRequested) + "\n");
  EXPECT_TRUE(rig_.WaitFor([&] { return Text("lblStatus") == "You hung up"; })) << Text("lblStatus").toStdString();
  // Going back to tsOk shows that the program's text follows the current status and does not
  // stick.
  rig_.Send("STATUS " + std::to_string(tsOk) + "\n");
  EXPECT_TRUE(rig_.WaitFor([&] { return Text("lblStatus") == "OK"; })) << Text("lblStatus").toStdString();
  protocol_.AbortTransfer();
  ASSERT_TRUE(rig_.WaitFor([&] { return events_.Finishes == 1; }));
  EXPECT_EQ(protocol_.StatusText(), "You hung up");
  const std::string history = ReadFile(dir_ / "TRANSFER.HIS");
  EXPECT_NE(history.find("Zmodem receive failed " + (dir_ / "part").string() + " You hung up\r\n\n"), std::string::npos)
      << history;
  // The status itself is unchanged since the abort; without the source the same status reads as
  // the protocol's own text.
  protocol_.SetStatusTextSource(nullptr);
  EXPECT_EQ(protocol_.StatusText(), "Cancel requested");
  // The log is local to this test and is destroyed before protocol_, so the pointer is withdrawn
  // first.
  protocol_.SetProtocolLog(nullptr);
}

// Closing the port loses the last status (nothing waits for the user-interface
// thread while a port shuts down); the window closes with the finish.
TEST_F(ProtocolStatusWindow, ClosesWhenThePortClosesUnderTheTransfer) {
  Start();
  ASSERT_TRUE(status_.isVisible());
  rig_.Port().SetOpen(false);
  ASSERT_TRUE(rig_.WaitFor([&] { return events_.Finishes == 1; }));
  EXPECT_EQ(events_.LastFinish, -6005);
  EXPECT_FALSE(status_.isVisible());
}

TEST_F(ProtocolStatusWindow, AHistoryFileThatCannotBeWrittenIsReportedOnceAndTheTransferGoesOn) {
  TProtocolLog log;
  // This folder does not exist yet, so the history file cannot be created in it.
  log.Folder = (dir_ / "removed").string();
  UseDesktopDateTime(log);
  protocol_.SetProtocolLog(&log);
  Start();
  rig_.Send("OFFER kept.txt 2\nDATA ok\nEOF\nEND\n");
  ASSERT_TRUE(rig_.WaitFor([&] { return events_.Finishes == 1; }));
  // Lets pending Qt events run, since the box may come up after the finish.
  QTest::qWait(0);
  ASSERT_TRUE(rig_.WaitFor([&] { return !dialogs_.Calls.empty(); }));
  EXPECT_EQ(events_.LastFinish, 0);
  EXPECT_EQ(ReadFile(dir_ / "kept.txt"), "ok");
  ASSERT_EQ(dialogs_.Calls.size(), 1u) << "one box for the start and the end lines";
  EXPECT_EQ(dialogs_.Calls[0].Icon, QMessageBox::Critical);
  EXPECT_TRUE(dialogs_.Calls[0].Text.contains("No such file or directory")) << dialogs_.Calls[0].Text.toStdString();
  const auto m = events_.Milestones();
  EXPECT_EQ(std::count(m.begin(), m.end(), "log 1"), 1) << "the event is raised all the same";

  // With the folder in place the same log object can write, which the second session and the
  // direct call below rely on.
  std::filesystem::create_directory(dir_ / "removed");
  Start();
  rig_.Send("END\n");
  ASSERT_TRUE(rig_.WaitFor([&] { return events_.Finishes == 2; }));
  // No file was offered in this session, so the test asks for the start line itself.
  log.UpdateLog(LogReceiveStart, protocol_.Values());
  EXPECT_NE(ReadFile(dir_ / "removed" / "TRANSFER.HIS").find("Zmodem receive started on  "), std::string::npos);
}

}  // namespace
}  // namespace tovrik::test
