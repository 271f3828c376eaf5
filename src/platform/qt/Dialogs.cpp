/*
 * Puts up message boxes, choosers and modal dialogs through one replaceable object. The message
 * functions go through Dialogs(), which gives the installed TDialogs or, with none installed, a Qt
 * one that shows real windows. TScriptedDialogs installs itself for its lifetime: it records each
 * call in Calls and answers from queues filled beforehand, so code that asks the user can run
 * unattended. A cancelled chooser is an empty optional in both.
 */
#include "platform/qt/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QScreen>

namespace tovrik {

namespace {

TDialogs* gInstalled = nullptr;

QWidget* DefaultParent(QWidget* parent) { return parent ? parent : QApplication::activeWindow(); }

QString ApplicationCaption() {
  QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Tovrik") : name;
}

// The folder chooser: the widget-based file dialog in folder mode, which can make a
// new folder itself and here also offers to create a typed folder that is missing.
class TFolderDialog : public QFileDialog {
 public:
  TFolderDialog(QWidget* parent, const QString& caption, const QString& start)
      : QFileDialog(parent, caption, start) {
    setFileMode(QFileDialog::Directory);
    // setOptions replaces the whole set, so both flags go in one call.
    setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
  }

  void accept() override {
    RunHandler([&] {
      // A typed name can be a folder that does not exist yet. If the user declines to create it,
      // or creating it fails, the return leaves only the lambda and the dialog stays open for
      // another choice.
      const QStringList chosen = selectedFiles();
      if (!chosen.isEmpty() && !QFileInfo(chosen.first()).exists() &&
          !CreateFolderAfterAsking(chosen.first(), this))
        return;
      QFileDialog::accept();
    });
  }
};

// "/data/in/" becomes "/data/in"; a lone "/" keeps its slash because of the size test.
QString WithoutTrailingSeparator(QString path) {
  path = QDir::cleanPath(path);
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

}  // namespace

TDialogs& Dialogs() {
  static TQtDialogs qtDialogs;
  return gInstalled ? *gInstalled : qtDialogs;
}

// Null brings the Qt dialogs back. Only the pointer is held, so an installed object must be
// uninstalled before it is destroyed.
TDialogs* SetDialogs(TDialogs* dialogs) {
  TDialogs* previous = gInstalled;
  gInstalled = dialogs;
  return previous;
}

void ShowMessage(const QString& text, QWidget* parent) {
  Dialogs().MessageBox(DefaultParent(parent), text, ApplicationCaption(), QMessageBox::NoIcon, QMessageBox::Ok,
                       QMessageBox::Ok);
}

void ShowErrorBox(const QString& text, QWidget* parent) {
  Dialogs().MessageBox(DefaultParent(parent), text, ApplicationCaption(), QMessageBox::Critical, QMessageBox::Ok,
                       QMessageBox::Ok);
}

// Rethrows the stored exception to learn its type, so error must not be null.
void ShowException(std::exception_ptr error) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("An unknown error occurred.");
  }
  // The error box itself must never let a second error escape.
  try {
    ShowErrorBox(text);
  } catch (...) {
  }
}

// Works on frames, title bar included, because move places the frame's corner. An owner frame of
// 800 by 600 at 0,0 has its centre at 399,299, so a window of 400 by 300 goes to 199,149. With
// neither an owner nor a screen the window stays where it is.
void CenterOn(QWidget& window, const QWidget* owner) {
  QRect area;
  if (owner) {
    area = owner->frameGeometry();
  } else if (QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  if (area.isNull()) return;
  QSize size = window.frameGeometry().size();
  window.move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

// True means the folder was there or has been made, missing parents included. Any answer but Yes
// counts as a refusal and gets no further message; a failed creation gets a warning.
bool CreateFolderAfterAsking(const QString& path, QWidget* parent) {
  const QString folder = QDir::toNativeSeparators(WithoutTrailingSeparator(path));
  if (QFileInfo(folder).isDir()) return true;
  auto answer = Dialogs().MessageBox(parent, QStringLiteral("The folder \"%1\" does not exist.\nCreate it?").arg(folder),
                                     ApplicationCaption(), QMessageBox::Question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer != QMessageBox::Yes) return false;
  if (QDir().mkpath(folder) && QFileInfo(folder).isDir()) return true;
  Dialogs().MessageBox(parent, QStringLiteral("The folder \"%1\" could not be created.").arg(folder),
                       ApplicationCaption(), QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok);
  return false;
}

QMessageBox::StandardButton TQtDialogs::MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                                   QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton) {
  QMessageBox box(icon, caption, text, buttons, parent);
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::optional<QString> TQtDialogs::ChooseFolder(QWidget* parent, const QString& caption, const QString& start) {
  TFolderDialog dialog(parent, caption, start);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return WithoutTrailingSeparator(dialog.selectedFiles().first());
}

std::optional<QString> TQtDialogs::ChooseOpenFile(QWidget* parent, const QString& caption, const QString& start,
                                                  const QString& filter) {
  QString file = QFileDialog::getOpenFileName(parent, caption, start, filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

std::optional<QString> TQtDialogs::ChooseSaveFile(QWidget* parent, const QString& caption, const QString& start,
                                                  const QString& filter) {
  QString file = QFileDialog::getSaveFileName(parent, caption, start, filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

std::optional<QString> TQtDialogs::AskText(QWidget* parent, const QString& caption, const QString& label,
                                           bool password) {
  // A cancelled box and an accepted empty text both give an empty string; ok tells them apart.
  bool ok = false;
  const QString text =
      QInputDialog::getText(parent, caption, label, password ? QLineEdit::Password : QLineEdit::Normal, {}, &ok);
  if (!ok) return std::nullopt;
  return text;
}

int TQtDialogs::ShowModal(QDialog& dialog) { return dialog.exec(); }

// Scripts can nest, so Previous_ may be an outer script or null. Destroy them in reverse order, or
// an inner one would reinstall an outer one that is gone.
TScriptedDialogs::TScriptedDialogs() : Previous_(SetDialogs(this)) {}

TScriptedDialogs::~TScriptedDialogs() { SetDialogs(Previous_); }

QStringList TScriptedDialogs::Messages() const {
  QStringList texts;
  for (const TCall& call : Calls)
    if (call.Kind == TKind::Message) texts << call.Text;
  return texts;
}

QMessageBox::StandardButton TScriptedDialogs::MessageBox(QWidget*, const QString& text, const QString& caption,
                                                         QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton) {
  Calls.push_back({TKind::Message, text, caption, icon, {}});
  // A queued answer is returned even if the box offers no such button.
  if (!MessageAnswers.empty()) {
    auto answer = MessageAnswers.front();
    MessageAnswers.pop_front();
    return answer;
  }
  if (defaultButton != QMessageBox::NoButton) return defaultButton;
  // The lowest button bit offered wins: Yes and No without a default give Yes, whose value is
  // below No's.
  for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
    if (buttons & bit) return static_cast<QMessageBox::StandardButton>(bit);
  return QMessageBox::NoButton;
}

std::optional<QString> TScriptedDialogs::ChooseFolder(QWidget*, const QString& caption, const QString& start) {
  Calls.push_back({TKind::Folder, {}, caption, QMessageBox::NoIcon, start});
  // An empty queue acts as a cancelled chooser.
  if (FolderAnswers.empty()) return std::nullopt;
  auto answer = FolderAnswers.front();
  FolderAnswers.pop_front();
  return answer;
}

std::optional<QString> TScriptedDialogs::ChooseOpenFile(QWidget*, const QString& caption, const QString& start,
                                                        const QString&) {
  Calls.push_back({TKind::OpenFile, {}, caption, QMessageBox::NoIcon, start});
  return NextFileAnswer();
}

std::optional<QString> TScriptedDialogs::ChooseSaveFile(QWidget*, const QString& caption, const QString& start,
                                                        const QString&) {
  Calls.push_back({TKind::SaveFile, {}, caption, QMessageBox::NoIcon, start});
  return NextFileAnswer();
}

std::optional<QString> TScriptedDialogs::AskText(QWidget*, const QString& caption, const QString& label, bool) {
  // The label is kept as the call's Text; the password flag is not recorded.
  Calls.push_back({TKind::Text, label, caption, QMessageBox::NoIcon, {}});
  if (TextAnswers.empty()) return std::nullopt;
  auto answer = TextAnswers.front();
  TextAnswers.pop_front();
  return answer;
}

// Open and save choosers draw from one queue, so answers must be queued in the order the choosers
// will appear, whatever their kind.
std::optional<QString> TScriptedDialogs::NextFileAnswer() {
  if (FileAnswers.empty()) return std::nullopt;
  auto answer = FileAnswers.front();
  FileAnswers.pop_front();
  return answer;
}

int TScriptedDialogs::ShowModal(QDialog& dialog) {
  Calls.push_back({TKind::Modal, dialog.objectName(), dialog.windowTitle(), QMessageBox::NoIcon, {}});
  // Clearing the result keeps one from an earlier run from being returned. The dialog is then
  // shown without exec, so no nested event loop waits for a user.
  dialog.setResult(0);
  dialog.show();
  if (!ModalHandlers.empty()) {
    // Taken off the queue before it runs, since it may open another modal dialog, which then gets
    // the next handler.
    auto handler = std::move(ModalHandlers.front());
    ModalHandlers.pop_front();
    handler(dialog);
  }
  // A dialog its handler left open is rejected; one already accepted is hidden and keeps its
  // result.
  if (dialog.isVisible()) dialog.reject();
  return dialog.result();
}

}  // namespace tovrik
