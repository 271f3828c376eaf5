// The upload in the main window against the tests' own BBS (tovrik-test-bbs
// running Debian's rz on the connection for its U key): a reply written in the
// editor, "Pack Replies", the BBS's receiver opening the chooser, the reply
// packet sent and sound at the BBS, the reply file kept as sent; and the ends
// that send nothing, which leave the reply file as it was.
#include <QAction>
#include <QPushButton>

#include <fstream>

#include <gtest/gtest.h>

#include "app/AutoDownload.h"
#include "app/qt/WindowTestSupport.h"
#include "app/qt/frmEditor.h"
#include "qwk/qt/TextEditor.h"
#include "support/TestBbsProcess.h"
#include "telnet/TelnetClient.h"
#include "terminal/qt/TerminalWindow.h"
#include "transfer/qt/ProtocolStatus.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TTestBbsProcess;
using test::TWindow;

// The window with the test BBS as its BBS and a packet open at its first
// conference.
struct TUploadWindow : TWindow {
  explicit TUploadWindow(const fs::path& uploads, const std::string& calls = "1")
      : TWindow("", false), Bbs({"--rz-dir", uploads.string(), "--rz-args", "-q", "--calls", calls}) {
    EXPECT_TRUE(Bbs.Started());
    std::ofstream(Dir / "selvo.ini", std::ios::app)
        << "BbsHost=" << Bbs.Address() << "\n[User]\nUserHandle=Quick Writer\n";
    Start();
    EXPECT_TRUE(WaitForGreeting());
    Open(Zip(test::ThreeConferences(), "owl.qwk"));
    EXPECT_TRUE(WaitFor([this] { return RowWith("Conferences have messages.") > 0; }));
    EXPECT_TRUE(OpenConference(1));
    Watch = std::make_unique<test::TShowWatch>(*Main->ProtocolStatus1);
  }

  TTestBbsProcess Bbs;
  std::unique_ptr<test::TShowWatch> Watch;

  fs::path ReplyFile() const { return Work() / "owl" / "OWL.MSG"; }
  fs::path SentFile() const { return Work() / "owl" / "OWL.MSG.SENT"; }
  fs::path ReplyPacket() const { return Downloads() / "OWL.REP"; }
  fs::path SentPacket(const std::string& suffix = "") const { return Downloads() / ("OWL.REP.SENT" + suffix); }
  TAutoDownload& Control() const { return *Main->Download; }
  std::string Status() const { return Main->StatusText(1).toStdString(); }

  // R on the message shown, the text typed in the editor, Save.
  bool WriteReply(const QString& text) {
    Dialogs.ModalHandlers.push_back([this, text](QDialog&) {
      QTest::keyClicks(Main->frmEditor->Editor, text);
      Main->frmEditor->btnSave->click();
    });
    return Type("r") && WaitFor([this] { return Row(40).find("=Menu)") != std::string::npos; });
  }
  bool AtPrompt() const {
    return !Control().Transferring() && Row(Emulator().Buffer().CursorRow()) == "Your choice:";
  }
  bool Dial() {
    Main->mnuDial->trigger();
    return WaitFor([this] { return Main->Telnet->Connected() && AtPrompt(); });
  }
  // U at the BBS's menu with the chooser answering `choice`; true once the BBS
  // has ended its receiver (the n-th of the call) and shows its menu again.
  bool Upload(std::optional<fs::path> choice, int n) {
    Dialogs.FileAnswers.push_back(choice ? std::optional<QString>(QString::fromStdString(choice->string()))
                                         : std::nullopt);
    if (!Type("U")) return false;
    return WaitFor([&] { return CountInLog("transfer ended") >= n; }) && WaitFor([this] { return AtPrompt(); });
  }
  int CountInLog(const std::string& text) const {
    const std::string log = Bbs.Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<TScriptedDialogs::TCall> Choosers() const {
    std::vector<TScriptedDialogs::TCall> calls;
    for (const auto& c : Dialogs.Calls)
      if (c.Kind == TScriptedDialogs::TKind::OpenFile && c.Caption == "Upload File") calls.push_back(c);
    return calls;
  }
};

TEST(UploadWindow, AReplyWrittenPackedAndUploadedReachesTheBbsWhole) {
  TOVRIK_NEED_PEER("lrzsz", "rz");
  TOVRIK_NEED_PEER("Info-ZIP unzip", "unzip");
  test::TempDir bbs;
  TUploadWindow w(bbs.path());

  // Offline, the menu entry says what it needs.
  w.Main->mnuUploadFile->trigger();
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{"Dial the BBS first: a file is uploaded to its ZModem receiver."});
  w.Dialogs.Calls.clear();

  ASSERT_TRUE(w.WriteReply("Thanks for the welcome."));
  const std::string replies = ReadFile(w.ReplyFile());
  w.Main->mnuPackReplies->trigger();
  ASSERT_TRUE(fs::exists(w.ReplyPacket()));
  const std::string packet = ReadFile(w.ReplyPacket());

  ASSERT_TRUE(w.Dial());
  EXPECT_NE(w.Control().UploadTriggerHandle(), 0) << "armed by Dial";
  ASSERT_TRUE(w.Upload(w.ReplyPacket(), 1));

  // The chooser opened in the download folder with the reply packet selected.
  ASSERT_EQ(w.Choosers().size(), 1u);
  EXPECT_EQ(w.Choosers()[0].Start.toStdString(), w.ReplyPacket().string());
  // The BBS has the packet whole: Info-ZIP finds it sound, its member is the
  // reply file byte for byte.
  EXPECT_TRUE(w.Bbs.WaitForLog("exit 0"));
  const fs::path arrived = bbs / "OWL.REP";
  ASSERT_TRUE(fs::exists(arrived));
  EXPECT_TRUE(ReadFile(arrived) == packet);
  EXPECT_EQ(test::Run({"unzip", "-t", arrived.string()}).ExitCode, 0);
  EXPECT_TRUE(test::OnlyMember(arrived, "OWL.MSG") == replies);
  // The reply file is kept as sent, the status bar says so, the terminal is back.
  EXPECT_FALSE(fs::exists(w.ReplyFile()));
  ASSERT_TRUE(fs::exists(w.SentFile()));
  EXPECT_TRUE(ReadFile(w.SentFile()) == replies);
  EXPECT_EQ(w.Status(), "Sent OWL.REP; the replies are kept as OWL.MSG.SENT");
  EXPECT_GT(w.RowWith("Upload ended: rz exit status 0."), 0);
  EXPECT_TRUE(w.Main->Terminal->Active());
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
  EXPECT_EQ(w.Watch->Shown, 1) << "the status window while it went";
  EXPECT_FALSE(w.Main->ProtocolStatus1->isVisible());
  EXPECT_NE(ReadFile(w.Dir / "TRANSFER.HIS").find("Zmodem transmit finished OK "), std::string::npos);
}

// A reply packet sent is put aside as OWL.REP.SENT (never replacing one), and the
// chooser selects a reply packet only while it holds the replies queued now.
TEST(UploadWindow, ASentReplyPacketIsNeverOfferedAgain) {
  if (!test::HaveProgram("rz")) GTEST_SKIP() << "lrzsz is not installed";
  test::TempDir bbs;
  TUploadWindow w(bbs.path(), "2");
  ASSERT_TRUE(w.WriteReply("The first reply."));
  w.Main->mnuPackReplies->trigger();
  const std::string first = ReadFile(w.ReplyPacket());
  ASSERT_TRUE(w.Dial());
  ASSERT_TRUE(w.Upload(w.ReplyPacket(), 1));
  EXPECT_EQ(w.Status(), "Sent OWL.REP; the replies are kept as OWL.MSG.SENT");
  EXPECT_FALSE(fs::exists(w.ReplyPacket()));
  ASSERT_TRUE(fs::exists(w.SentPacket()));
  EXPECT_TRUE(ReadFile(w.SentPacket()) == first);

  // Sent already: the next chooser starts in the folder, nothing selected.
  ASSERT_TRUE(w.Upload(std::nullopt, 2));
  // Offline, a packet built, then a reply written after it: not the queued
  // replies either.
  w.Main->mnuHangUp->trigger();
  // The line's end shown: nothing the BBS sent before it is still on its way to
  // the screen, where it would land on the conference's list.
  ASSERT_TRUE(w.WaitFor([&] {
    return !w.Main->Telnet->Connected() && w.RowWith("Connection closed.") > 0 && w.Settled();
  }));
  ASSERT_TRUE(w.OpenConference(1));
  ASSERT_TRUE(w.WriteReply("The second reply."));
  w.Main->mnuPackReplies->trigger();
  ASSERT_TRUE(w.WriteReply("The third reply."));
  ASSERT_TRUE(w.Dial());
  ASSERT_TRUE(w.Upload(std::nullopt, 3));
  // Packed again, it holds them all: selected, sent, and put aside beside the
  // first without replacing it.
  w.Main->mnuPackReplies->trigger();
  const std::string second = ReadFile(w.ReplyPacket());
  fs::remove(bbs / "OWL.REP");  // the BBS takes no file it has
  ASSERT_TRUE(w.Upload(w.ReplyPacket(), 4));
  EXPECT_EQ(w.Status(), "Sent OWL.REP; the replies are kept as OWL.MSG.SENT-1");
  const auto choosers = w.Choosers();
  ASSERT_EQ(choosers.size(), 4u);
  EXPECT_EQ(choosers[0].Start.toStdString(), w.ReplyPacket().string());
  EXPECT_EQ(choosers[1].Start.toStdString(), w.Downloads().string() + "/");
  EXPECT_EQ(choosers[2].Start.toStdString(), w.Downloads().string() + "/");
  EXPECT_EQ(choosers[3].Start.toStdString(), w.ReplyPacket().string());
  EXPECT_FALSE(fs::exists(w.ReplyPacket()));
  EXPECT_TRUE(ReadFile(w.SentPacket()) == first);
  ASSERT_TRUE(fs::exists(w.SentPacket("-1")));
  EXPECT_TRUE(ReadFile(w.SentPacket("-1")) == second);
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
}

TEST(UploadWindow, CancelledOrRefusedUploadsKeepTheReplyFile) {
  TOVRIK_NEED_PEER("lrzsz", "rz");
  test::TempDir bbs;
  TUploadWindow w(bbs.path());
  ASSERT_TRUE(w.WriteReply("A reply that stays."));
  w.Main->mnuPackReplies->trigger();
  const std::string replies = ReadFile(w.ReplyFile());
  ASSERT_TRUE(w.Dial());

  // Cancel in the chooser: the BBS's receiver stops at once, on the cancel
  // sequence (rz's exit status for it is 128).
  ASSERT_TRUE(w.Upload(std::nullopt, 1));
  EXPECT_TRUE(w.Bbs.WaitForLog("exit 128"));
  EXPECT_GT(w.RowWith("Upload ended: rz exit status 128."), 0);
  EXPECT_EQ(w.Status(), "Upload cancelled.");
  EXPECT_TRUE(fs::is_empty(bbs.path()));

  // The BBS refuses a packet it has already: nothing is sent, nothing renamed.
  test::WriteFile(bbs / "OWL.REP", "an earlier packet");
  ASSERT_TRUE(w.Upload(w.ReplyPacket(), 2));
  EXPECT_EQ(w.Status(), "Not sent: the BBS refused OWL.REP.");
  EXPECT_EQ(ReadFile(bbs / "OWL.REP"), "an earlier packet");

  // Cancel in the status window: the BBS's receiver is stopped, the file is not
  // sent (large, so that the Cancel comes before it is through), and no second
  // chooser opens.
  const fs::path big = w.Downloads() / "BIG.REP";
  test::WriteFile(big, std::string(16 << 20, 'b'));
  w.Watch->AtShow = [&] { w.Main->ProtocolStatus1->findChild<QPushButton*>("btnCancel")->click(); };
  ASSERT_TRUE(w.Upload(big, 3));
  EXPECT_EQ(w.Status(), "Upload of BIG.REP failed: Cancel requested.");
  EXPECT_EQ(w.Choosers().size(), 3u);
  const std::string log = w.Bbs.Log();
  const std::string last = log.substr(log.rfind("transfer ended"));
  EXPECT_EQ(last.find("exit 0,"), std::string::npos) << last;
  EXPECT_FALSE(fs::exists(bbs / "BIG.REP") && fs::file_size(bbs / "BIG.REP") == fs::file_size(big));

  EXPECT_TRUE(ReadFile(w.ReplyFile()) == replies);
  EXPECT_FALSE(fs::exists(w.SentFile()));
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
  EXPECT_TRUE(w.Main->Terminal->Active());
}

}  // namespace
}  // namespace tovrik
