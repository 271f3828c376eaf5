// "Get Mail" through the main window against the tests' servers on 127.0.0.1 (an
// FTP server, plain and with explicit TLS, and the QWK web endpoint, plain and
// TLS): the open packet's replies sent byte for byte and marked sent, the new
// packet fetched, confirmed and opened; no new mail; a refused login; a stalled
// server; an untrusted certificate; closing the window during a run. And "Queued
// Replies...": the open packet's replies edited and deleted from the window.
#include <QLabel>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/qt/MailWindowSupport.h"
#include "app/qt/frmEditor.h"
#include "mailrun/MailRun.h"
#include "qwk/ReplyQueue.h"
#include "telnet/TelnetClient.h"
#include "qwk/qt/TextEditor.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::BbsPacket;
using test::Certificates;
using test::kPassword;
using test::MailWindow;
using test::ReadFile;
using test::TMailPeer;
using test::WriteFile;

// Runs each TEST_P below against the peer given by its parameter. A skip or a failed ASSERT in
// SetUp keeps the test body from running, so the bodies may take the peer programs and the
// certificate for granted.
struct MailRunWindow : ::testing::TestWithParam<TMailPeer> {
  void SetUp() override {
    if (const std::string missing = test::MailPeersMissing(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(Certificates().made) << "openssl made no certificate";
  }
};

// Follows one run from end to end: two replies queued in the open packet, a packet with three
// messages waiting on the server, then the files on both sides compared. For the plain peers a
// second run follows in the same window.
TEST_P(MailRunWindow, SendsTheRepliesAndOpensTheNewPacket) {
  MailWindow w;
  ASSERT_TRUE(w.StartWith(GetParam()));
  EXPECT_EQ(w.Main->mnuGetMail->text(), "Get &Mail");
  test::AppendTestReply(w.OldPacket(), "TESTBBS", "First reply.");
  test::AppendTestReply(w.OldPacket(), "TESTBBS", "Second reply.");
  w.Serve(BbsPacket("New", 3));
  // Read before the run, as the measure for both the downloaded file and the byte count that the
  // web peers confirm.
  const std::string served = ReadFile(w.Server() / "TESTBBS.qwk");

  // The answer has to be queued before the run starts, because the password dialog opens during
  // it.
  w.AnswerPassword(kPassword);
  ASSERT_TRUE(w.GetMail());
  // The last field is the message count: the 3 given to BbsPacket. The open packet's own row would
  // not match, so the wait ends when the new packet is in the grid.
  ASSERT_TRUE(w.WaitFor([&] { return w.GridRows() == std::vector<std::string>{"1|General|3"}; }))
      << w.Dialogs.Messages().join("\n").toStdString();

  // The replies went out as packed, and were marked sent once the server had them.
  ASSERT_TRUE(fs::exists(w.Server() / "TESTBBS.rep"));
  EXPECT_EQ(ReadFile(w.Server() / "TESTBBS.rep"), ReadFile(w.Downloads() / "TESTBBS.REP"));
  // Both checks are needed: the queue file must be gone, so that the next run does not send the
  // same replies again, and its content must live on under the .SENT name.
  EXPECT_FALSE(fs::exists(w.OldPacket() / "TESTBBS.MSG"));
  EXPECT_TRUE(fs::exists(w.OldPacket() / "TESTBBS.MSG.SENT"));
  // The packet came whole and is the one open now.
  EXPECT_EQ(ReadFile(w.Downloads() / "TESTBBS.QWK"), served);
  // The setting names the packet by its path without .QWK, here TESTBBS in the download folder.
  EXPECT_EQ(w.Main->Configuration->LastPacket, (w.Downloads() / "TESTBBS").string());
  EXPECT_NE(w.Main->StatusPanels[1]->toolTip().indexOf("2 replies sent"), -1)
      << w.Main->StatusPanels[1]->toolTip().toStdString();
  if (test::PeerIsHttp(GetParam())) {
    // The log holds the confirmed size and a line feed, so a packet of 1234 bytes gives "1234\n".
    // A second or a different confirmation would break the equality.
    EXPECT_EQ(ReadFile(w.Server() / "received.log"), std::to_string(served.size()) + "\n") << "confirmed";
  }
  // A plain address warned once that the password travels unencrypted.
  const QStringList boxes = w.Dialogs.Messages();
  const bool plain = GetParam() == TMailPeer::Ftp || GetParam() == TMailPeer::Http;
  EXPECT_EQ(boxes.filter("travels unencrypted").size(), plain ? 1 : 0) << boxes.join("\n").toStdString();
  if (plain) {
    // The password was not remembered, so the second run needs its own answer. The message list
    // still holds the first run's boxes: a count of 1 after two runs means that the second one did
    // not warn.
    w.AnswerPassword(kPassword);
    ASSERT_TRUE(w.GetMail());
    EXPECT_EQ(w.Dialogs.Messages().filter("travels unencrypted").size(), 1) << "once";
    EXPECT_NE(ReadFile(w.Dir / "selvo.ini").find("ClearTextWarned=TESTBBS"), std::string::npos);
  }
  // A handler left over would mean that a dialog the test prepared for did not open.
  EXPECT_TRUE(w.Dialogs.ModalHandlers.empty());
  w.ExpectPasswordNowhere();
}

// Nothing is served here, so the login succeeds and the run finds no packet to fetch.
TEST_P(MailRunWindow, NoNewMailIsAnInformation) {
  MailWindow w;
  ASSERT_TRUE(w.StartWith(GetParam()));
  w.AnswerPassword(kPassword);
  ASSERT_TRUE(w.GetMail());
  const auto* box = w.LastBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Text, "No new mail");
  EXPECT_EQ(box->Icon, QMessageBox::Information);
  EXPECT_EQ(w.Main->Configuration->LastPacket, (w.Downloads() / "old").string()) << "the old packet stays open";
}

// The queue file must stay the same byte for byte, and no .rep may arrive at the server: a refused
// login comes before any reply is sent or marked.
TEST_P(MailRunWindow, AWrongPasswordIsRefusedWithTheReasonAndTheRepliesStay) {
  MailWindow w;
  ASSERT_TRUE(w.StartWith(GetParam()));
  test::AppendTestReply(w.OldPacket(), "TESTBBS", "Stays queued.");
  const std::string queued = ReadFile(w.OldPacket() / "TESTBBS.MSG");
  w.Serve(BbsPacket("New", 3));
  const std::string error = w.FailedRun("wrong");
  // Matches just a fragment of the reason, as the same check has to hold for all four peers.
  EXPECT_NE(error.find("refused the"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(w.OldPacket() / "TESTBBS.MSG"), queued);
  EXPECT_FALSE(fs::exists(w.Server() / "TESTBBS.rep"));
}

// The short StallTimeout lets the run end by itself. A packet of the same name is already in the
// download folder, which shows that an unfinished download does not replace it.
TEST_P(MailRunWindow, AStalledServerTimesOutAndLeavesTheEarlierPacket) {
  MailWindow w("StallTimeout=500\n");
  ASSERT_TRUE(w.StartStalling(GetParam()));
  const std::string earlier = "the packet fetched yesterday";
  WriteFile(w.Downloads() / "TESTBBS.QWK", earlier);
  // Listed after the earlier packet is written, so that the comparison below includes it and any
  // leftover file shows up as a difference.
  const std::vector<std::string> before = w.DownloadFiles();
  const std::string error = w.FailedRun();
  EXPECT_NE(error.find("stalled"), std::string::npos) << error;
  EXPECT_EQ(w.DownloadFiles(), before) << "the temporary file is gone";
  EXPECT_EQ(ReadFile(w.Downloads() / "TESTBBS.QWK"), earlier);
}

// The StallTimeout is so long that the run cannot end through it during the test; what ends it is
// the closing of the window.
TEST_P(MailRunWindow, ClosingDuringARunCancelsItAndWaitsForItsEnd) {
  MailWindow w("StallTimeout=600000\n");
  ASSERT_TRUE(w.StartStalling(GetParam()));
  const std::vector<std::string> before = w.DownloadFiles();
  w.AnswerPassword(kPassword);
  w.Main->mnuGetMail->trigger();
  // Waits until the progress label shows a KiB figure, so that the close falls in the middle of a
  // transfer. The progress window and its label may not exist yet, hence the null checks before
  // the text is read.
  ASSERT_TRUE(w.WaitFor([&] {
    return w.Main->MailRunProgress() && w.Main->MailRunProgress()->findChild<QLabel*>() &&
           w.Main->MailRunProgress()->findChild<QLabel*>()->text().contains("KiB");
  }));
  // Meanwhile the window refuses what would touch the replies or open a packet.
  EXPECT_FALSE(w.Main->Modes.Allows(TCommand::OpenPacket));
  EXPECT_FALSE(w.Main->Modes.Allows(TCommand::QueuedReplies));
  EXPECT_TRUE(w.Main->Modes.Allows(TCommand::About));
  const size_t calls = w.Dialogs.Calls.size();
  w.Main->close();
  // The wait keeps the event loop turning after close(), since the window is gone only when the
  // cancelled run has ended.
  ASSERT_TRUE(w.WaitFor([&] { return w.Main->Modes.Closed() && !w.Main->isVisible(); }));
  EXPECT_FALSE(w.Main->Modes.MailRunning());
  EXPECT_EQ(w.DownloadFiles(), before);
  EXPECT_EQ(w.Dialogs.Calls.size(), calls) << "a cancelled run shows no box";
}

// Five TEST_P bodies times four peers make 20 tests. GoogleTest needs the name suffixes to be
// unique.
INSTANTIATE_TEST_SUITE_P(Peers, MailRunWindow,
                         ::testing::Values(TMailPeer::Ftp, TMailPeer::Ftps, TMailPeer::Http, TMailPeer::Https),
                         [](const auto& info) { return std::string(test::PeerName(info.param)); });

// A suite name of its own, since GoogleTest does not allow TEST and a fixture's tests to share
// one; the fixture's guards are therefore repeated. Just the two TLS peers present a certificate,
// and each gets a fresh window.
TEST(MailRunWindowTls, AnUntrustedCertificateIsRefused) {
  if (const std::string missing = test::MailPeersMissing(); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(Certificates().made);
  for (TMailPeer peer : {TMailPeer::Ftps, TMailPeer::Https}) {
    MailWindow w;
    ASSERT_TRUE(w.StartWith(peer, {}, "stranger"));
    w.Serve(BbsPacket("New", 3));
    const std::vector<std::string> before = w.DownloadFiles();
    const std::string error = w.FailedRun();
    EXPECT_NE(error.find("certificate could not be verified"), std::string::npos) << error;
    EXPECT_EQ(w.DownloadFiles(), before);
  }
}

// Online, the BBS packs no mail for the same user: the box says so.
TEST(MailRunWindowOnline, NoNewMailWhileOnlineSaysWhy) {
  if (const std::string missing = test::MailPeersMissing(); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(Certificates().made);
  // A bare listener is enough: the test needs an open connection, not a talking BBS. Port 0 lets
  // the system pick a free one, which is then written to the settings.
  QTcpServer bbs;
  bbs.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(bbs.listen(QHostAddress::LocalHost, 0));
  MailWindow w;
  std::string settings = ReadFile(w.Dir / "selvo.ini");
  const std::string modem = "[Modem]\nParity=N\n";
  ASSERT_NE(settings.find(modem), std::string::npos);
  // Inserted right after the Parity line so that the key falls inside the [Modem] section. This
  // has to happen before StartWith, so that the window starts with the address in place.
  settings.insert(settings.find(modem) + modem.size(), "BbsHost=127.0.0.1:" + std::to_string(bbs.serverPort()) + "\n");
  WriteFile(w.Dir / "selvo.ini", settings);
  ASSERT_TRUE(w.StartWith(TMailPeer::Https));
  w.Main->mnuDial->trigger();
  ASSERT_TRUE(w.WaitFor([&] { return w.Main->Telnet->Connected(); }));
  w.AnswerPassword(kPassword);
  ASSERT_TRUE(w.GetMail());
  const auto* box = w.LastBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Text.toStdString(), NoNewMailText(true));
  EXPECT_EQ(box->Icon, QMessageBox::Information);
}

TEST(MailRunWindowSetup, WithoutAMailRunAddressTheBoxSaysWhereToSetIt) {
  test::TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  w.Main->mnuGetMail->trigger();
  ASSERT_EQ(w.Dialogs.Messages().size(), 1);
  EXPECT_NE(w.Dialogs.Messages()[0].indexOf("BBS form of the Dialing Directory"), -1)
      << w.Dialogs.Messages()[0].toStdString();
  EXPECT_FALSE(w.Main->Modes.MailRunning());
}

// "Queued Replies...": refused without a packet; Edit and Delete rewrite the
// open packet's reply file.
TEST(QueuedRepliesWindow, EditsAndDeletesTheOpenPacketsReplies) {
  MailWindow w;
  w.Start();
  ASSERT_TRUE(w.WaitForGreeting());
  EXPECT_EQ(w.Main->mnuQueuedReplies->text(), "Queued &Replies...");
  w.Main->mnuQueuedReplies->trigger();
  ASSERT_EQ(w.Dialogs.Messages().size(), 1);
  EXPECT_EQ(w.Dialogs.Messages()[0], "Open a QWK packet first: its queued replies are listed.");

  w.Open(w.Zip(BbsPacket("Old", 1), "old.qwk"));
  ASSERT_TRUE(w.WaitFor([&] { return w.GridRows() == std::vector<std::string>{"1|General|1"}; }));
  test::AppendTestReply(w.OldPacket(), "TESTBBS", "First reply.");
  test::AppendTestReply(w.OldPacket(), "TESTBBS", "Second reply.");

  // Edit the second: the editor opens on it, and Save replaces it in place.
  w.Dialogs.ModalHandlers.push_back([&](QDialog& dialog) {
    EXPECT_EQ(dialog.objectName(), "frmQueuedReplies");
    auto* list = dialog.findChild<QTreeWidget*>("lstReplies");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->setCurrentItem(list->topLevelItem(1));
    // The click opens the editor, which the next queued handler serves, and returns after it has
    // closed. The subject can therefore be checked on the following line.
    dialog.findChild<QPushButton*>("btnEdit")->click();
    EXPECT_EQ(list->topLevelItem(1)->text(2), "Edited");
    // Delete the first, saying Yes.
    w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
    list->setCurrentItem(list->topLevelItem(0));
    dialog.findChild<QPushButton*>("btnDelete")->click();
    // Of the two replies the edited one remains, now as the first item.
    EXPECT_EQ(list->topLevelItemCount(), 1);
    dialog.accept();
  });
  // Queued second because handlers are used in order: the list dialog takes the first, and the
  // editor opened from within it takes this one.
  w.Dialogs.ModalHandlers.push_back([&](QDialog& dialog) {
    TfrmEditor& editor = *w.Main->frmEditor;
    EXPECT_EQ(&dialog, &editor);
    // Position 0 means that the text begins with the reply; whatever follows it is not checked.
    EXPECT_EQ(editor.CopyEditorText().find("Second reply."), 0u) << editor.CopyEditorText();
    editor.edtSubject->setText("Edited");
    // Emptied first, or the old text would stay beside the inserted one.
    editor.Editor->clear();
    editor.InsertEditorText("Changed.");
    editor.btnSave->click();
  });
  // Both handlers run inside this call, which returns once the list dialog has been accepted.
  w.Main->mnuQueuedReplies->trigger();
  EXPECT_TRUE(w.Dialogs.ModalHandlers.empty());
  // Loaded afresh from the packet's folder, so the checks see what was written to disk and not the
  // state of the dialog.
  const TReplyQueue queue = TReplyQueue::Load(w.OldPacket(), "TESTBBS");
  ASSERT_EQ(queue.Replies().size(), 1u);
  EXPECT_EQ(queue.Replies()[0].Subject, "Edited");
  EXPECT_EQ(queue.Replies()[0].Text.find("Changed."), 0u) << queue.Replies()[0].Text;
  EXPECT_EQ(w.Main->StatusText(1), "1 reply queued");
}

}  // namespace
}  // namespace tovrik
