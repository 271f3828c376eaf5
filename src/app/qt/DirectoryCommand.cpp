// "&Dialing Directory..." and the directory's side of Dial: which BBS a Dial
// calls, and over which connection (telnet, or SSH with its questions asked in
// boxes of the window).
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "app/qt/TovrikMain.h"
#include "config/qt/BbsDirectoryDialog.h"
#include "platform/TcpClient.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/TcpClient.h"
#include "ssh/qt/SshClient.h"
#include "telnet/TelnetClient.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/qt/TerminalWindow.h"

namespace tovrik {

namespace {

constexpr const char* kKnownHostsFile = "known_hosts";
// The terminal type the BBS is told: "ansi", or for a BBS the directory says
// speaks UTF-8 a type that says the terminal reads and types UTF-8.
constexpr const char* kTerminalType = "ansi";
constexpr const char* kUtf8TerminalType = "ansi-utf8";

// The login of an SSH BBS that names none: the user's own name.
std::string SystemUser() {
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

}  // namespace

void TfrmMain::mnuDirectoryClick() {
  if (!Permit(TCommand::Dial)) return;
  TfrmDirectory directory(this, BbsDirectoryFile(Configuration->ConfigFolder));
  std::optional<TBbsEntry> chosen;
  directory.OnConnect = [&chosen](const TBbsEntry& entry) { chosen = entry; };
  Dialogs().ShowModal(directory);
  if (chosen) DialBbs(*chosen);
}

void TfrmMain::DialBbs(const TBbsEntry& entry) {
  if (!Permit(TCommand::Dial)) return;
  PrepareDial(entry);
  Online->Dial();
}

void TfrmMain::PrepareDial(std::optional<TBbsEntry> entry) {
  // Connected or connecting: Dial gives the keyboard back and says so.
  if (Telnet->Connected() || Telnet->Connecting()) return;
  if (!entry) {
    try {
      const TBbsDirectory directory = TBbsDirectory::Load(BbsDirectoryFile(Configuration->ConfigFolder));
      if (const TBbsEntry* fallback = directory.DialEntry()) entry = *fallback;
    } catch (const std::exception& e) {
      ShowErrorBox(QString::fromStdString(e.what()), this);
    }
  }
  Entry_ = entry;
  // The BBS's character set: what the terminal reads from it and types to it.
  const bool utf8 = entry && entry->Charset == TBbsCharset::Utf8;
  Emulator->SetUtf8(utf8);
  Telnet->Terminal = utf8 ? kUtf8TerminalType : kTerminalType;
  BbsConnection->Use(*TelnetSocket);
  SshSocket.reset();
  Telnet->Raw = false;
  if (!entry || entry->Protocol != TBbsProtocol::Ssh) return;

  TSshOptions options;
  options.User = entry->User.empty() ? SystemUser() : entry->User;
  options.KnownHostsFile = std::filesystem::path(Configuration->ConfigFolder) / kKnownHostsFile;
  options.TerminalType = Telnet->Terminal;
  options.Columns = Terminal->Columns();
  options.Rows = Terminal->Rows();
  TSshPrompts prompts;
  prompts.AcceptNewHostKey = [this](const std::string& host, const std::string& fingerprint) {
    return Dialogs().MessageBox(this,
                                QString("The SSH host %1 is not known yet. Its key's fingerprint is\n%2\n\n"
                                        "Connect, and remember this key for the next time?")
                                    .arg(QString::fromStdString(host), QString::fromStdString(fingerprint)),
                                "Unknown Host Key", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
  };
  prompts.Password = [this](const std::string& prompt) -> std::optional<std::string> {
    const auto answer = Dialogs().AskText(this, "SSH Login", QString::fromStdString(prompt), true);
    if (!answer) return std::nullopt;
    return answer->toStdString();
  };
  SshSocket = std::make_unique<TQtSshClient>(options, prompts);
  BbsConnection->Use(*SshSocket);
  Telnet->Raw = true;
}

}  // namespace tovrik
