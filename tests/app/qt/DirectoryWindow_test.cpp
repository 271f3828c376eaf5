// The dialing directory in the main window: Connect in the dialog dials the BBS
// over telnet; Dial calls the directory's default BBS; an SSH BBS (OpenSSH's
// sshd running the tests' BBS) with its host key asked for, a download into the
// BBS's own folder through the SSH channel, and a changed key refused.
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <cstdlib>

#include "app/qt/WindowTestSupport.h"
#include "config/qt/BbsDirectoryDialog.h"
#include "ssh/qt/SshClient.h"
#include "support/ChildProcess.h"
#include "support/SshServer.h"
#include "support/TestBbsProcess.h"
#include "telnet/TelnetClient.h"

namespace tovrik::test {
namespace {

// The window with a directory of the given BBSes beside its settings.
struct TDirectoryWindow : TWindow {
  explicit TDirectoryWindow(const std::vector<TBbsEntry>& entries, const std::string& defaultName = "")
      : TWindow("", false) {
    TBbsDirectory d;
    for (const TBbsEntry& e : entries) d.Put(e);
    d.DefaultName = defaultName;
    d.Save(BbsDirectoryFile(Dir.path().string() + "/"));
    Start();
    EXPECT_TRUE(WaitForGreeting());
  }
  bool WaitForMenu() const {
    return WaitFor([this] { return RowWith("Your choice:") > 0; });
  }
};

TBbsEntry Entry(const std::string& name, const std::string& address, TBbsProtocol protocol = TBbsProtocol::Telnet) {
  TBbsEntry e;
  e.Name = name;
  e.Address = address;
  e.Protocol = protocol;
  return e;
}

TEST(DirectoryWindow, ConnectInTheDialogDialsTheBbs) {
  TTestBbsProcess bbs({});
  ASSERT_TRUE(bbs.Started());
  TDirectoryWindow w({Entry("Elsewhere", "192.0.2.1:23"), Entry("Test BBS", bbs.Address())});
  w.Dialogs.ModalHandlers.push_back([](QDialog& d) {
    auto& directory = dynamic_cast<TfrmDirectory&>(d);
    QTest::keyClicks(directory.edtFilter, "test");
    directory.btnConnect->click();
  });
  QTest::keyClick(w.Main.get(), Qt::Key_D, Qt::ControlModifier);
  ASSERT_EQ(w.Dialogs.Calls.size(), 1u);
  EXPECT_EQ(w.Dialogs.Calls[0].Text, "frmDirectory");
  ASSERT_TRUE(w.WaitForMenu()) << w.Row(1);
  EXPECT_TRUE(w.Main->Telnet->Connected());
  EXPECT_FALSE(w.Main->Telnet->Raw);
  EXPECT_EQ(TBbsDirectory::Load(w.Dir / "bbs.ini").LastConnectedName, "Test BBS");
  w.Main->mnuHangUp->trigger();
  EXPECT_TRUE(w.WaitFor([&] { return !w.Main->Telnet->Connected(); }));
}

TEST(DirectoryWindow, DialCallsTheDefaultBbsElseTheSetting) {
  TTestBbsProcess bbs({"--calls", "2"});
  ASSERT_TRUE(bbs.Started());
  TDirectoryWindow w({Entry("Home", bbs.Address())}, "home");
  w.Main->mnuDial->trigger();
  ASSERT_TRUE(w.WaitForMenu());
  EXPECT_NE(bbs.Log().find("connected call 1"), std::string::npos);
  w.Main->mnuHangUp->trigger();
  ASSERT_TRUE(w.WaitFor([&] { return !w.Main->Telnet->Connected(); }));

  // No default: the settings' BbsHost, which is empty here.
  TBbsDirectory d = TBbsDirectory::Load(w.Dir / "bbs.ini");
  d.DefaultName.clear();
  d.Save(w.Dir / "bbs.ini");
  w.Main->mnuDial->trigger();
  EXPECT_FALSE(w.Main->Telnet->Connecting());
  EXPECT_EQ(w.Dialogs.Messages().last().toStdString(), TOnlineControl::kNoBbsHost);
}

// A key that types "é", as the platform delivers it.
void TypeEAcute(QWidget* terminal) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"));
  QApplication::sendEvent(terminal, &press);
}

TEST(DirectoryWindow, AUtf8BbsIsReadAndTypedInUtf8) {
  TTestBbsProcess bbs({"--calls", "2"});
  ASSERT_TRUE(bbs.Started());
  TBbsEntry modern = Entry("Modern", bbs.Address());
  modern.Charset = TBbsCharset::Utf8;
  TDirectoryWindow w({modern, Entry("Classic", bbs.Address())});
  w.Main->DialBbs(modern);
  ASSERT_TRUE(w.WaitForMenu());
  // The BBS's log, waited for with the window's events running (it answers).
  const auto logged = [&](const std::string& line) {
    return w.WaitFor([&] { return bbs.Log().find(line) != std::string::npos; });
  };
  EXPECT_TRUE(logged("terminal ansi-utf8\n")) << bbs.Log();
  w.Main->Online->TelnetDataAvailable("\r\n\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe4\xbd\xa0\xe5\xa5\xbd\r\n");
  const TTerminalBuffer& b = w.Emulator().Buffer();
  ASSERT_TRUE(w.WaitFor([&] {
    return w.Settled() && CellsText(b, b.CursorRow() - 1, 1, 11) == "Привет 你好";
  })) << CellsText(b, b.CursorRow() - 1, 1, 20);
  // What reached the server since the key, in however many pieces it came.
  const size_t before = w.Received.size();
  const auto sent = [&] {
    std::string bytes;
    for (size_t i = before; i < w.Received.size(); ++i) bytes += w.Received[i];
    return bytes;
  };
  TypeEAcute(w.Main->Terminal);
  ASSERT_TRUE(w.WaitFor([&] { return sent().size() >= 2; })) << sent();
  EXPECT_EQ(sent(), "\xc3\xa9");
  w.Main->mnuHangUp->trigger();
  ASSERT_TRUE(w.WaitFor([&] { return !w.Main->Telnet->Connected(); }));

  // A code page 437 BBS: the type and the keys as designed.
  w.Main->DialBbs(*TBbsDirectory::Load(w.Dir / "bbs.ini").Find("Classic"));
  ASSERT_TRUE(w.WaitFor([&] { return w.Main->Telnet->Connected() && w.Main->Online->InputMode() == imOnline; }));
  EXPECT_TRUE(logged("terminal ansi\n")) << bbs.Log();
  EXPECT_FALSE(w.Emulator().Utf8());
  const size_t classic = w.Received.size();
  TypeEAcute(w.Main->Terminal);
  ASSERT_TRUE(w.WaitFor([&] { return w.Received.size() > classic; }));
  EXPECT_EQ(w.Received.back(), "\x82");
}

// OpenSSH's agent holding the server's user key, for the test's process.
class TAgent {
 public:
  explicit TAgent(const TTestSshServer& server)
      : socket_(server.Folder() + "/agent.sock"), agent_({"ssh-agent", "-D", "-a", socket_}, false) {
    const char* before = std::getenv("SSH_AUTH_SOCK");
    if (before) saved_ = before;
    had_ = before != nullptr;
    for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) agent_.Exited(std::chrono::milliseconds(10));
    setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
    ok_ = std::filesystem::exists(socket_) && Run({"ssh-add", "-q", server.UserKey()}).ExitCode == 0;
  }
  ~TAgent() {
    if (had_) {
      setenv("SSH_AUTH_SOCK", saved_.c_str(), 1);
    } else {
      unsetenv("SSH_AUTH_SOCK");
    }
    agent_.Stop();
  }
  bool Ok() const { return ok_; }

 private:
  std::string socket_;
  TChildProcess agent_;
  std::string saved_;
  bool had_ = false;
  bool ok_ = false;
};

TEST(DirectoryWindow, AnSshBbsAsksForItsKeyTransfersBothWaysAndRefusesAChangedKey) {
  TOVRIK_NEED_PEER("lrzsz", "sz", "rz");
  TempDir door, uploads;
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>((i * 13 + i / 7) & 0xff);
  WriteFile(door / "SSHBBS.QWK", data);
  TTestSshServer sshd({"--send", (door / "SSHBBS.QWK").string(), "--rz-dir", uploads.path().string(), "--rz-args", "-q"});
  if (!sshd.Started()) TOVRIK_MISSING_PEER(sshd.Problem());
  TAgent agent(sshd);
  ASSERT_TRUE(agent.Ok()) << "ssh-agent or ssh-add failed";

  TempDir own;
  TBbsEntry e = Entry("Secure", "127.0.0.1:" + std::to_string(sshd.Port()), TBbsProtocol::Ssh);
  e.User = sshd.User();
  e.DownloadPath = own.path().string();
  TDirectoryWindow w({e}, "Secure");
  w.Dialogs.MessageAnswers.push_back(QMessageBox::Yes);
  w.Main->mnuDial->trigger();
  ASSERT_TRUE(w.WaitForMenu()) << w.Dialogs.Messages().join("|").toStdString();
  EXPECT_TRUE(w.Main->Telnet->Raw);
  ASSERT_FALSE(w.Dialogs.Calls.empty());
  EXPECT_EQ(w.Dialogs.Calls[0].Caption, "Unknown Host Key");
  EXPECT_TRUE(w.Dialogs.Calls[0].Text.contains("SHA256:")) << w.Dialogs.Calls[0].Text.toStdString();
  EXPECT_TRUE(std::filesystem::exists(w.Dir / "known_hosts"));

  // The BBS's ZModem send through the SSH channel, into the BBS's own folder.
  QTest::keyClick(w.Main->Terminal, Qt::Key_D);
  ASSERT_TRUE(w.WaitFor([&] {
    std::error_code ec;
    return std::filesystem::file_size(own / "SSHBBS.QWK", ec) == data.size() && !w.Main->Modes.Transferring();
  })) << w.Main->StatusText(0).toStdString();
  EXPECT_EQ(ReadFile(own / "SSHBBS.QWK"), data);

  // And an upload to the BBS's receiver the same way.
  ASSERT_TRUE(w.WaitFor([&] { return w.RowWith("Download ended") > 0 && w.RowWith("Your choice:") > 0; }));
  const std::string reply(100000, '\x18');  // nothing but the bytes ZModem must escape
  WriteFile(w.Downloads() / "SSHBBS.REP", reply);
  w.Dialogs.FileAnswers.push_back(QString::fromStdString((w.Downloads() / "SSHBBS.REP").string()));
  QTest::keyClick(w.Main->Terminal, Qt::Key_U);
  ASSERT_TRUE(w.WaitFor([&] {
    std::error_code ec;
    return std::filesystem::file_size(uploads / "SSHBBS.REP", ec) == reply.size() && !w.Main->Modes.Transferring();
  })) << sshd.BbsLog();
  EXPECT_EQ(ReadFile(uploads / "SSHBBS.REP"), reply);
  w.Main->mnuHangUp->trigger();
  ASSERT_TRUE(w.WaitFor([&] { return !w.Main->Telnet->Connected(); }));

  // A new key on the same host: refused with the warning, not asked.
  const size_t asked = w.Dialogs.Calls.size();
  ASSERT_TRUE(sshd.ChangeHostKey());
  w.Main->mnuDial->trigger();
  ASSERT_TRUE(w.WaitFor([&] { return !w.Main->Telnet->Connecting() && w.Dialogs.Calls.size() > asked; }));
  EXPECT_FALSE(w.Main->Telnet->Connected());
  EXPECT_TRUE(w.Dialogs.Messages().last().contains("has changed")) << w.Dialogs.Messages().last().toStdString();
  EXPECT_EQ(w.Dialogs.Calls.back().Icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace tovrik::test
