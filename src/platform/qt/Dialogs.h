// Message boxes, choosers and modal dialogs behind one small interface.
//
// Every part of the program shows its message boxes, folder and file choosers and
// modal dialogs through Dialogs(). The program runs with TQtDialogs; tests install
// a TScriptedDialogs, which records each call and answers it at once, so that no
// test ever waits on a modal window.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tovrik {

// Results of the program's modal dialogs (QDialog::result()).
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3 };

class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // A message box; returns the button pressed (Buttons' escape button when closed).
  virtual QMessageBox::StandardButton MessageBox(QWidget* Parent, const QString& Text, const QString& Caption,
                                                 QMessageBox::Icon Icon,
                                                 QMessageBox::StandardButtons Buttons = QMessageBox::Ok,
                                                 QMessageBox::StandardButton DefaultButton = QMessageBox::NoButton) = 0;
  // A folder chooser starting at StartFolder, where the user may type a new folder
  // name and have it created after a confirmation. The chosen path has no trailing
  // "/" (except the root); nothing when cancelled.
  virtual std::optional<QString> ChooseFolder(QWidget* Parent, const QString& Caption,
                                              const QString& StartFolder) = 0;
  // A chooser for one existing file; Filter as in "Packets (*.qwk *.QWK)".
  virtual std::optional<QString> ChooseOpenFile(QWidget* Parent, const QString& Caption,
                                                const QString& StartFolder, const QString& Filter) = 0;
  // A chooser for a file to write, new or existing (the chooser asks before an
  // existing one is replaced); Start may name a folder or a file.
  virtual std::optional<QString> ChooseSaveFile(QWidget* Parent, const QString& Caption, const QString& Start,
                                                const QString& Filter) = 0;
  // A line of text asked for in a small box (its echo off for a password);
  // nothing when cancelled.
  virtual std::optional<QString> AskText(QWidget* Parent, const QString& Caption, const QString& Label,
                                         bool Password) = 0;
  // Shows Dialog modally and returns its result.
  virtual int ShowModal(QDialog& Dialog) = 0;
};

// The dialogs in use: the installed ones, else the Qt ones.
TDialogs& Dialogs();
// Installs Dialogs (nullptr: back to the Qt ones); returns the ones it replaces.
TDialogs* SetDialogs(TDialogs* Dialogs);

// A plain message with the application's name as caption and an OK button.
void ShowMessage(const QString& Text, QWidget* Parent = nullptr);

// The application's standard error box: the error's text, the application's name
// as caption, an error icon and an OK button.
void ShowErrorBox(const QString& Text, QWidget* Parent = nullptr);
void ShowException(std::exception_ptr Error);

// Runs an event handler so that an exception escaping it reaches the standard error
// box and the program keeps running. Wrap every handler that Qt calls.
template <class F>
void RunHandler(F&& Handler) noexcept {
  try {
    Handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

// Places Window centred over Owner (or over the screen when Owner is null).
void CenterOn(QWidget& Window, const QWidget* Owner);

// Asks whether to create the missing folder Path and creates it (with its parents)
// when the user says yes. True when the folder exists afterwards.
bool CreateFolderAfterAsking(const QString& Path, QWidget* Parent);

class TQtDialogs : public TDialogs {
 public:
  QMessageBox::StandardButton MessageBox(QWidget* Parent, const QString& Text, const QString& Caption,
                                         QMessageBox::Icon Icon, QMessageBox::StandardButtons Buttons,
                                         QMessageBox::StandardButton DefaultButton) override;
  std::optional<QString> ChooseFolder(QWidget* Parent, const QString& Caption, const QString& StartFolder) override;
  std::optional<QString> ChooseOpenFile(QWidget* Parent, const QString& Caption, const QString& StartFolder,
                                        const QString& Filter) override;
  std::optional<QString> ChooseSaveFile(QWidget* Parent, const QString& Caption, const QString& Start,
                                        const QString& Filter) override;
  std::optional<QString> AskText(QWidget* Parent, const QString& Caption, const QString& Label,
                                 bool Password) override;
  int ShowModal(QDialog& Dialog) override;
};

// Answers every call at once from queues the test fills, and records each call.
// Installs itself while it exists.
class TScriptedDialogs : public TDialogs {
 public:
  enum class TKind { Message, Folder, OpenFile, SaveFile, Text, Modal };
  struct TCall {
    TKind Kind;
    QString Text;     // message text; the dialog's objectName for Modal
    QString Caption;  // caption; for choosers the caption too
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Start;    // choosers: the start folder
  };

  TScriptedDialogs();
  ~TScriptedDialogs() override;
  TScriptedDialogs(const TScriptedDialogs&) = delete;
  TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

  std::vector<TCall> Calls;
  // Answers, taken front first. With none left a message box answers its default
  // button (else the first of its buttons), a chooser is cancelled, and a modal
  // dialog is shown, then rejected.
  std::deque<QMessageBox::StandardButton> MessageAnswers;
  std::deque<std::optional<QString>> FolderAnswers;
  std::deque<std::optional<QString>> FileAnswers;  // for both file choosers
  std::deque<std::optional<QString>> TextAnswers;
  // Each runs while its dialog is shown, and may fill and click its controls.
  std::deque<std::function<void(QDialog&)>> ModalHandlers;

  // The texts of the message boxes so far, in order.
  QStringList Messages() const;

  QMessageBox::StandardButton MessageBox(QWidget* Parent, const QString& Text, const QString& Caption,
                                         QMessageBox::Icon Icon, QMessageBox::StandardButtons Buttons,
                                         QMessageBox::StandardButton DefaultButton) override;
  std::optional<QString> ChooseFolder(QWidget* Parent, const QString& Caption, const QString& StartFolder) override;
  std::optional<QString> ChooseOpenFile(QWidget* Parent, const QString& Caption, const QString& StartFolder,
                                        const QString& Filter) override;
  std::optional<QString> ChooseSaveFile(QWidget* Parent, const QString& Caption, const QString& Start,
                                        const QString& Filter) override;
  std::optional<QString> AskText(QWidget* Parent, const QString& Caption, const QString& Label,
                                 bool Password) override;
  int ShowModal(QDialog& Dialog) override;

 private:
  std::optional<QString> NextFileAnswer();
  TDialogs* Previous_;
};

}  // namespace tovrik
