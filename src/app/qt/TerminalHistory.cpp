// The terminal's history and capture in the main window: 2,000 rows of what
// scrolled off the screen, looked at with Shift+PgUp / Shift+PgDn and the mouse
// wheel (a key for the BBS or new output brings the screen back), and "&Capture
// to File...", which writes the bytes the terminal receives into a chosen file.
#include <QAction>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QWheelEvent>

#include "app/qt/TovrikMain.h"
#include "platform/qt/Dialogs.h"
#include "terminal/qt/TerminalWindow.h"

#include <algorithm>

namespace tovrik {

namespace {

constexpr int kWheelRows = 3;  // rows a notch of the wheel scrolls

}  // namespace

void TfrmMain::SetUpHistory() {
  Terminal->SetScrollbackRows(Terminal->Rows() + kHistoryRows);
}

bool TfrmMain::ScrollHistory(int rows) {
  const int top = Terminal->ViewTopRow();
  if (rows < 0 && !Terminal->Scrollback()) Terminal->SetScrollback(true);
  Terminal->ScrollViewTo(top + rows, Terminal->ViewLeftCol());
  // Down to the screen (or as far down as the view goes): it follows the screen again.
  if (Terminal->ViewTopRow() >= 1 || (rows > 0 && Terminal->ViewTopRow() < top + rows)) ShowScreen();
  return Terminal->ViewTopRow() != top;
}

void TfrmMain::ShowScreen() {
  if (!Terminal->Scrollback()) return;
  Terminal->SetScrollback(false);
  Terminal->ScrollViewTo(1, Terminal->ViewLeftCol());
}

bool TfrmMain::HistoryEvent(QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    const int notches = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
    if (notches != 0) ScrollHistory(-notches * kWheelRows);
    return true;
  }
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() == Qt::ShiftModifier && (key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown)) {
    const int page = std::max(1, Terminal->FullyVisibleRows() - 1);
    ScrollHistory(key->key() == Qt::Key_PageUp ? -page : page);
    return true;
  }
  // Any other key goes on to the terminal, and the screen comes back for it; a
  // modifier pressed on its own (the Shift of Shift+PgUp) is no key.
  switch (key->key()) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt: case Qt::Key_AltGr:
    case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock:
      break;
    default:
      ShowScreen();
  }
  return false;
}

void TfrmMain::mnuCaptureClick() {
  if (Terminal->Capture() == cmOn) {
    Terminal->SetCapture(cmOff);
    SetStatusText(2, QString());
    mnuCapture->setChecked(false);
    return;
  }
  mnuCapture->setChecked(false);
  const auto file = Dialogs().ChooseSaveFile(this, "Capture to File", QString::fromStdString(Terminal->CaptureFile()),
                                             "Capture files (*.cap *.txt *.ans);;All files (*)");
  if (!file) return;
  Terminal->SetCaptureFile(file->toStdString());
  try {
    Terminal->SetCapture(cmOn);
  } catch (const ETerminalCaptureError& e) {
    ShowErrorBox(QString::fromStdString(e.what()), this);
    return;
  }
  mnuCapture->setChecked(true);
  SetStatusText(2, "Capturing to " + QFileInfo(*file).fileName());
}

}  // namespace tovrik
