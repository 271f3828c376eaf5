// The main window with a BBS whose mail-run address is one of the tests'
// servers (MailPeers.h), for the window's mail-run tests.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QToolBar>

#include <memory>

#include "app/qt/WindowTestSupport.h"
#include "config/BbsDirectory.h"
#include "qwk/TestReplies.h"
#include "support/MailPeers.h"

namespace tovrik::test {

namespace fs = std::filesystem;

inline constexpr const char* kPassword = "s3cret pass";

// "trusted" is named by the CA setting, "stranger" is not.
struct TCertificates {
  TempDir dir;
  bool made = MakeCertificate(dir.path(), "trusted") && MakeCertificate(dir.path(), "stranger");
};
inline const TCertificates& Certificates() {
  static const TCertificates certificates;
  return certificates;
}

// A packet of the test BBS with one conference of `count` messages.
inline TestPacket BbsPacket(const std::string& name, int count) {
  TestPacket p;
  p.BBSName = name;
  TestConference conference{"1", "General", {}};
  for (int i = 0; i < count; ++i) conference.Messages.push_back(OneLineMessage(name + std::to_string(i)));
  p.Conferences = {conference};
  return p;
}

// The window with the test BBS in its dialing directory, the mail-run address
// of the server started, and the packet "old.qwk" of that BBS open.
struct MailWindow : TWindow {
  explicit MailWindow(const std::string& mailRunSettings = "") : TWindow("", false) {
    fs::create_directories(Server());
    WriteFile(Dir / "selvo.ini", ReadFile(Dir / "selvo.ini") + "[MailRun]\nCaFile=" +
                                     (Certificates().dir / "trusted.pem").string() + "\n" + mailRunSettings);
  }

  fs::path Server() const { return Dir / "server"; }
  fs::path OldPacket() const { return Work() / "old"; }

  bool StartWith(TMailPeer peer, TMailServerOptions options = {}, const std::string& certificate = "trusted") {
    options.Certificate = (Certificates().dir / certificate).string();
    Peer = std::make_unique<TMailServer>(peer, Server(), options);
    if (!Peer->Listening()) return false;
    TBbsDirectory directory;
    TBbsEntry bbs;
    bbs.Name = "Test BBS";
    bbs.Address = "127.0.0.1";
    bbs.MailRunUrl = Peer->Url();
    bbs.QwkId = "TESTBBS";
    bbs.MailRunUser = "reader";
    directory.Put(bbs);
    directory.Save(BbsDirectoryFile(Dir.path().string()));
    Start();
    if (!WaitForGreeting()) return false;
    Open(Zip(BbsPacket("Old", 1), "old.qwk"));
    return WaitFor([&] { return GridRows() == std::vector<std::string>{"1|General|1"}; });
  }
  // A server that sends the first 1000 bytes of its packet and then nothing.
  bool StartStalling(TMailPeer peer) {
    TMailServerOptions options;
    options.StallAfter = 1000;
    if (!StartWith(peer, options)) return false;
    WriteFile(Server() / "TESTBBS.qwk", std::string(200000, 'p'));
    return true;
  }
  // The packet the server has for the BBS.
  void Serve(const TestPacket& p) { fs::rename(Zip(p, "served.qwk"), Server() / "TESTBBS.qwk"); }
  // The password dialog's answer; `remember` ticks its box (which a working
  // secret store enables).
  void AnswerPassword(const std::string& password, bool remember = false) {
    Dialogs.ModalHandlers.push_back([password, remember](QDialog& dialog) {
      EXPECT_EQ(dialog.objectName(), "dlgMailPassword");
      dialog.findChild<QLineEdit*>("edtPassword")->setText(QString::fromStdString(password));
      auto* box = dialog.findChild<QCheckBox*>("chkRemember");
      if (remember) {
        EXPECT_TRUE(box->isEnabled());
        box->setChecked(true);
      }
      dialog.accept();
    });
  }
  // Get Mail from the tool bar; true once the run has ended.
  bool GetMail() {
    QToolButton* button = qobject_cast<QToolButton*>(Main->ToolBar1->widgetForAction(Main->mnuGetMail));
    EXPECT_TRUE(button);
    if (!button) return false;
    button->click();
    return WaitFor([&] { return !Main->Modes.MailRunning(); });
  }
  const TScriptedDialogs::TCall* LastBox() const {
    for (auto it = Dialogs.Calls.rbegin(); it != Dialogs.Calls.rend(); ++it)
      if (it->Kind == TScriptedDialogs::TKind::Message) return &*it;
    return nullptr;
  }
  // Get Mail with the password given, ending in the error box: its text.
  std::string FailedRun(const std::string& password = kPassword) {
    AnswerPassword(password);
    EXPECT_TRUE(GetMail());
    const TScriptedDialogs::TCall* box = LastBox();
    if (!box) return "no box";
    EXPECT_EQ(box->Icon, QMessageBox::Critical);
    return box->Text.toStdString();
  }
  // No file under the test's folder holds the password.
  void ExpectPasswordNowhere() const {
    for (const auto& entry : fs::recursive_directory_iterator(Dir.path())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(ReadFile(entry.path()).find(kPassword), std::string::npos) << entry.path();
    }
  }

  std::unique_ptr<TMailServer> Peer;
};

}  // namespace tovrik::test
