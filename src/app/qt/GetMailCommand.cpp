// "Get &Mail" on the File menu and the tool bar: the window's side of the mail
// run (the run itself is MailRun's, on TMailRunTask's thread). The BBS comes from
// the dialing directory (the entry of the open packet's BBS ID, else the default
// one), its password from the desktop's secret store or, once, from the user;
// the progress shows in a small dialog with Cancel while the window goes on, and
// the modes know a mail run is running from its start to its end.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QVBoxLayout>

#include <string>

#include "app/qt/TovrikMain.h"
#include "config/BbsDirectory.h"
#include "config/DownloadFolder.h"
#include "config/IniFile.h"
#include "config/uConfiguration.h"
#include "mailrun/MailRunSettings.h"
#include "mailrun/qt/MailRunTask.h"
#include "mailrun/qt/PasswordStore.h"
#include "platform/CodePage437.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/PathText.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketOpener.h"
#include "qwk/QWKControl.h"
#include "telnet/TelnetClient.h"

namespace tovrik {

namespace {

constexpr const char* kGetMailCaption = "Get Mail";
// The QWK IDs whose plain-text password warning has been shown, in [MailRun].
constexpr const char* kWarnedKey = "ClearTextWarned";

// "ftp://user@host:21/dir" -> "host:21", for the user's eyes.
QString HostOf(const std::string& address) {
  std::string rest = address.substr(address.find("://") == std::string::npos ? 0 : address.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  // The path is cut off first, so an '@' in it cannot be mistaken for the one that ends the user
  // part. Searching from the right drops a user name that itself holds an '@' completely.
  if (const size_t at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
  return QString::fromStdString(rest);
}

QString PhaseText(TMailRunPhase phase) {
  switch (phase) {
    case TMailRunPhase::mpPacking: return "Packing the replies...";
    case TMailRunPhase::mpUploading: return "Sending the replies...";
    case TMailRunPhase::mpDownloading: return "Fetching the packet...";
    case TMailRunPhase::mpConfirming: return "Confirming the packet...";
  }
  // Reached just for a value outside the listed phases; the progress label then has no phase line.
  return {};
}

QString RepliesText(int count) { return QString("%1 %2").arg(count).arg(count == 1 ? "reply" : "replies"); }

// The password, asked once: a line without echo and a "remember" box.
class TMailPasswordDialog final : public QDialog {
 public:
  // canRemember is false when the secret store reported an error. The box is then disabled and
  // stays unchecked, so AskPassword does not try to write to that store.
  TMailPasswordDialog(QWidget* parent, const QString& user, const QString& host, bool canRemember)
      : QDialog(parent) {
    setObjectName("dlgMailPassword");
    setWindowTitle("Get Mail - Password");
    // A label can take its text as HTML, so the user name and host are escaped to keep a '<' in
    // them from being read as a tag.
    auto* label = new QLabel(QString("Password for %1 at %2:").arg(user.toHtmlEscaped(), host.toHtmlEscaped()), this);
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    chkRemember = new QCheckBox("&Remember the password in the desktop's secret store", this);
    chkRemember->setObjectName("chkRemember");
    chkRemember->setEnabled(canRemember);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(edtPassword);
    layout->addWidget(chkRemember);
    layout->addWidget(buttons);
  }
  QLineEdit* edtPassword;
  QCheckBox* chkRemember;
};

}  // namespace

// One mail run at a time: from the click (the password may still be on its way
// from the secret store) to its end.
class TfrmMain::TMailRunner final {
 public:
  // The window is the context object of both connections, so the lambdas run in its thread even
  // when the signal comes from the run's thread, and they may touch widgets.
  explicit TMailRunner(TfrmMain& window) : w_(window) {
    QObject::connect(&task_, &TMailRunTask::Progress, &w_,
                     [this](TMailRunPhase phase, qint64 bytes, qint64 total, double rate) {
                       ShowProgress(phase, bytes, total, rate);
                     });
    QObject::connect(&task_, &TMailRunTask::Finished, &w_,
                     [this](const TMailRunResult& result) { RunHandler([&] { Finished(result); }); });
  }

  bool Busy() const { return busy_; }
  QWidget* Progress() const { return progress_; }

  void Start();
  // Cancels the run, or forgets the password still being read; MailRunEnded follows.
  void Cancel();

 private:
  void Begin();
  void End();
  void Run(const std::string& password);
  void AskPassword(bool storeWorks);
  void WarnClearText();
  void ShowProgress(TMailRunPhase phase, qint64 bytes, qint64 total, double rate);
  void Finished(const TMailRunResult& result);

  TfrmMain& w_;
  TMailRunTask task_;
  TPasswordStore store_;
  // Null except while a started run shows its dialog: Run creates it as a child of the window, End
  // releases it.
  QProgressDialog* progress_ = nullptr;
  // True from Begin to End. That includes the wait for the password, when task_ is not running
  // yet, so task_.Running() alone cannot tell whether a run is under way.
  bool busy_ = false;
  int generation_ = 0;  // a store answer for an earlier click is dropped
  TMailTransferSettings settings_;
  // Filled by Start and used by Run, which may come much later from the store's callback; that is
  // why the settings and the job are members and not locals of Start.
  TMailRunJob job_;
};

void TfrmMain::CreateMailRun() {
  // The deleter is handed over with the pointer because TMailRunner is defined in this source file
  // alone; code that sees just its declaration could not delete it properly.
  MailRunner_ = {new TMailRunner(*this), [](TMailRunner* runner) { delete runner; }};
}

void TfrmMain::CancelMailRun() {
  if (MailRunner_) MailRunner_->Cancel();
}

QWidget* TfrmMain::MailRunProgress() const { return MailRunner_ ? MailRunner_->Progress() : nullptr; }

void TfrmMain::mnuGetMailClick() {
  if (!Permit(TCommand::GetMail)) return;
  MailRunner_->Start();
}

// Gathers what the run needs, then asks for the password. Each early return comes before Begin, so
// the modes have not been told of a run and no End is owed. After Begin, every way out has to
// reach End.
void TfrmMain::TMailRunner::Start() {
  TConfiguration& config = *w_.Configuration;
  // The file name is appended below without adding a separator, so the folder text has to bring
  // its own.
  const std::string folder = config.ConfigFolder.empty() ? w_.ProgramFolder : config.ConfigFolder;
  TBbsDirectory directory;
  TIniFile ini;
  try {
    directory = TBbsDirectory::Load(BbsDirectoryFile(folder));
    ini = TIniFile::Open(folder + kConfigFileName);
  } catch (const EIniFileError& e) {
    ShowErrorBox(QString::fromStdString(e.what()), &w_);
    return;
  }
  // The open packet's BBS, else the one Dial calls.
  const std::string bbsId = w_.Reader->PacketLoaded ? w_.Reader->ControlInfo.BBSID : std::string();
  const TBbsEntry* entry = bbsId.empty() ? nullptr : FindBbsByQwkId(directory, bbsId);
  // Also taken when a packet is open but its BBS is not in the directory. The entry is then
  // another BBS than the packet's, which the check before PacketDir is set takes into account. The
  // pointer leads into the local directory and ends with this method, so later steps work from
  // copies in job_.
  if (!entry) entry = directory.DialEntry();
  const std::optional<TMailRunAccount> account = entry ? MailRunAccount(*entry) : std::nullopt;
  if (!account) {
    const QString which = entry ? QString::fromStdString(Cp437ToUtf8(entry->Name))
                          : bbsId.empty() ? QString("the default BBS")
                                          : QString("the BBS of %1").arg(QString::fromStdString(Cp437ToUtf8(bbsId)));
    Dialogs().MessageBox(&w_,
                         QString("There is no mail-run address for %1. Set its Mail run address (and QWK ID and "
                                 "user name) in the BBS form of the Dialing Directory.")
                             .arg(which),
                         kGetMailCaption, QMessageBox::Information);
    return;
  }
  std::string error;
  const auto downloads = WritableDownloadFolder(config.DownloadPath, error);
  if (!downloads) {
    ShowErrorBox(QString::fromStdString(error), &w_);
    return;
  }

  settings_ = ReadTransferSettings(ini);
  // Starts from an empty job, so that the packet folder and BBS ID of an earlier run cannot carry
  // its replies into this one.
  job_ = TMailRunJob{};
  job_.Account = *account;
  if (job_.Account.QwkId.empty()) job_.Account.QwkId = entry->QwkId.empty() ? bbsId : entry->QwkId;
  job_.DownloadFolder = *downloads;
  // The open packet's replies go only to its own BBS.
  if (!bbsId.empty() && FindBbsByQwkId(directory, bbsId) == entry) {
    job_.PacketDir = w_.Reader->PacketDir();
    job_.PacketBbsId = bbsId;
  }

  // Begins before the password is known, so that the modes count the wait for it as part of the
  // mail run and closing the window can cancel it.
  Begin();
  // Without a user name there is no password to look up: the store, the warning and the question
  // are all skipped.
  if (job_.Account.User.empty()) {
    Run({});
    return;
  }
  WarnClearText();
  // Taken after the warning box. If this click gets number 1 and is cancelled during the read,
  // Cancel raises the counter to 2 and the late answer, still holding 1, is dropped.
  const int generation = ++generation_;
  store_.Read(QString::fromStdString(job_.Account.QwkId), QString::fromStdString(job_.Account.User),
              [this, generation](std::optional<QString> password, QString storeError) {
                // The busy_ test also covers a cancel that came while the warning box was open,
                // before the number was taken; the numbers would match then, but the run has
                // ended.
                if (generation != generation_ || !busy_ || task_.Running()) return;
                RunHandler([&] {
                  if (password) {
                    Run(password->toStdString());
                  } else {
                    // No password and no error means the store works but has no entry, so
                    // remembering is offered. With an error it is not.
                    AskPassword(storeError.isEmpty());
                  }
                });
              });
}

// A plain ftp:// or http:// address carries the password unencrypted: said once
// for each BBS, and remembered in the settings file (the password never is).
void TfrmMain::TMailRunner::WarnClearText() {
  if (!SendsPasswordInClear(job_.Account.Address)) return;
  const std::string file =
      (w_.Configuration->ConfigFolder.empty() ? w_.ProgramFolder : w_.Configuration->ConfigFolder) + kConfigFileName;
  try {
    TIniFile ini = TIniFile::Open(file);
    std::string warned = ini.ReadString(kMailRunSection, kWarnedKey, "");
    const std::string id = job_.Account.QwkId;
    // The commas around both sides make whole IDs match: in "AB,CD" the ID "AB" is found as
    // ",AB,", while "A" is not.
    if (("," + warned + ",").find("," + id + ",") != std::string::npos) return;
    Dialogs().MessageBox(&w_,
                         QString("The password travels unencrypted to %1. Use an ftps:, sftp: or https: address "
                                 "where the BBS offers one.")
                             .arg(HostOf(job_.Account.Address)),
                         kGetMailCaption, QMessageBox::Warning);
    // Recorded after the box has been shown. If the file cannot be written, the error is shown,
    // the run goes on, and the warning comes again next time.
    ini.WriteString(kMailRunSection, kWarnedKey, warned.empty() ? id : warned + "," + id);
    ini.UpdateFile();
  } catch (const EIniFileError& e) {
    ShowErrorBox(QString::fromStdString(e.what()), &w_);
  }
}

void TfrmMain::TMailRunner::AskPassword(bool storeWorks) {
  TMailPasswordDialog dialog(&w_, QString::fromStdString(job_.Account.User), HostOf(job_.Account.Address),
                             storeWorks);
  // The window's events go on while the dialog is open, so the run can be cancelled meanwhile.
  // Cancel has then called End already; it is called here just when the run is still busy, so the
  // modes get one MailRunEnded.
  if (Dialogs().ShowModal(dialog) != QDialog::Accepted || !busy_) {
    if (busy_) End();
    return;
  }
  const QString password = dialog.edtPassword->text();
  dialog.edtPassword->clear();
  if (dialog.chkRemember->isChecked()) {
    // The store may answer after the window is gone; the guarded pointer is null then. The run
    // does not wait for this answer, and a failed write shows just in the status bar.
    QPointer<TfrmMain> window(&w_);
    store_.Write(QString::fromStdString(job_.Account.QwkId), QString::fromStdString(job_.Account.User), password,
                 [window](QString error) {
                   if (!error.isEmpty() && window)
                     window->SetStatusText(0, "Password not remembered");
                   if (!error.isEmpty() && window) window->StatusPanels[0]->setToolTip(error);
                 });
  }
  Run(password.toStdString());
}

void TfrmMain::TMailRunner::Begin() {
  busy_ = true;
  w_.ModeEffects(w_.Modes.On(TModeEvent::MailRunStarted));
}

void TfrmMain::TMailRunner::End() {
  // Cleared before the modes are told, because their effects may go on to close the window and
  // must find the run ended.
  busy_ = false;
  if (progress_) {
    // Deleted later, not at once, since End may be reached while an event of the dialog is still
    // being handled.
    progress_->deleteLater();
    progress_ = nullptr;
  }
  w_.ModeEffects(w_.Modes.On(TModeEvent::MailRunEnded));
}

void TfrmMain::TMailRunner::Run(const std::string& password) {
  job_.Password = password;
  const bool started = task_.Start(settings_, job_);
  // clear() by itself only resets the length, so the characters are overwritten first. The task
  // must have taken its own copy of the job by the time Start returns.
  std::fill(job_.Password.begin(), job_.Password.end(), '\0');
  job_.Password.clear();
  if (!started) {
    End();
    return;
  }
  progress_ = new QProgressDialog(&w_);
  progress_->setObjectName("dlgMailRun");
  progress_->setWindowTitle(kGetMailCaption);
  progress_->setLabelText(QString("Connecting to %1...").arg(HostOf(job_.Account.Address)));
  // A range of 0 to 0 shows a busy bar until a total is known.
  progress_->setRange(0, 0);
  progress_->setMinimumDuration(0);
  // Otherwise the dialog would reset and hide itself when the bar reaches its maximum, though the
  // run may still have a phase to go, such as confirming the packet.
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  // Asks the task to stop; the dialog and the busy state are cleared up when Finished arrives.
  QObject::connect(progress_, &QProgressDialog::canceled, &w_, [this] { task_.Cancel(); });
  progress_->show();
}

// Does nothing when no run is under way, so it can be called at any time.
void TfrmMain::TMailRunner::Cancel() {
  if (task_.Running()) {
    task_.Cancel();  // Finished follows, and ends it
  } else if (busy_) {
    ++generation_;  // the password's answer, when it comes, is dropped
    End();
  }
}

void TfrmMain::TMailRunner::ShowProgress(TMailRunPhase phase, qint64 bytes, qint64 total, double rate) {
  // A progress report can still arrive after End has released the dialog.
  if (!progress_) return;
  QString text = PhaseText(phase);
  if (bytes > 0) {
    // 10239 shows as "10239 bytes", 10240 as "10 KiB"; the division drops the remainder.
    const QString moved = bytes < 10240 ? QString("%1 bytes").arg(bytes) : QString("%1 KiB").arg(bytes / 1024);
    text += QString("\n%1 at %2 KiB/s").arg(moved).arg(rate / 1024, 0, 'f', 1);
  }
  progress_->setLabelText(text);
  if (total > 0) {
    progress_->setRange(0, 1000);
    // The bar counts thousandths, which keeps large byte counts out of its int range: 1500 of 6000
    // bytes gives 250. The minimum holds it at 1000 if more arrives than was announced.
    progress_->setValue(static_cast<int>(std::min<qint64>(bytes, total) * 1000 / total));
  } else {
    progress_->setRange(0, 0);
  }
}

void TfrmMain::TMailRunner::Finished(const TMailRunResult& result) {
  // Comes first, so that the progress dialog is gone before any box opens and the modes, asked
  // below whether a packet may be opened, no longer count this run.
  End();
  // While the window is closing no result is shown and no packet opened; a box here would hold up
  // the close.
  if (w_.Modes.Closing()) return;
  QString sent;
  if (result.RepliesSent > 0) {
    // Two replies with a kept copy read "2 replies sent; kept as NAME.", one without a copy "1
    // reply sent."
    sent = RepliesText(result.RepliesSent) + " sent";
    if (!result.SentFile.empty()) sent += "; kept as " + FromPath(result.SentFile.filename());
    sent += ".";
  } else if (result.ReplyPacketSent) {
    // The packet went out but there is no count to name.
    sent = "The replies were sent.";
  }
  const auto status = [this](const QString& text, const QString& tip) {
    w_.SetStatusText(1, text);
    w_.StatusPanels[1]->setToolTip(tip);
  };
  switch (result.Outcome) {
    case TMailRunOutcome::moFetched: {
      const QString name = FromPath(result.Packet.filename());
      status("Fetched " + name, (sent.isEmpty() ? QString() : sent + " ") + "Fetched " + FromPath(result.Packet));
      if (!result.Warning.empty())
        Dialogs().MessageBox(&w_, QString::fromStdString(result.Warning), kGetMailCaption, QMessageBox::Warning);
      // Asked after the warning box, since the mode may have changed while it was open. If opening
      // is not allowed now, the user is told where the packet is.
      if (w_.Modes.Allows(TCommand::OpenPacket)) {
        w_.Opener->OpenPacketFile(result.Packet.string());
      } else {
        Dialogs().MessageBox(&w_, QString("The new packet is %1: open it when the reader is free.")
                                      .arg(FromPath(result.Packet)),
                             kGetMailCaption, QMessageBox::Information);
      }
      return;
    }
    case TMailRunOutcome::moNoNewMail:
    case TMailRunOutcome::moSent: {
      const bool online = w_.Telnet && w_.Telnet->Connected();
      QString text = result.Outcome == TMailRunOutcome::moSent ? QString()
                                                               : QString::fromStdString(NoNewMailText(online));
      // What was sent goes on the line before the "no new mail" text; after moSent there is no
      // second line.
      if (!sent.isEmpty()) text = text.isEmpty() ? sent : sent + "\n" + text;
      status(result.Outcome == TMailRunOutcome::moSent ? "Replies sent" : "No new mail", text);
      Dialogs().MessageBox(&w_, text, kGetMailCaption, QMessageBox::Information);
      return;
    }
    case TMailRunOutcome::moFailed: {
      QString text = QString::fromStdString(result.Reason);
      // Replies may have gone out before the run failed, so the user is told that too and need not
      // send them again.
      if (!sent.isEmpty()) text = sent + "\n" + text;
      status("Get Mail failed", text);
      ShowErrorBox(text, &w_);
      return;
    }
    case TMailRunOutcome::moCancelled:
      // No box, as the user asked for this end; replies already sent are named in the tool tip.
      status("Get Mail cancelled", sent.isEmpty() ? QString("Get Mail cancelled.") : sent);
      return;
  }
}

}  // namespace tovrik
