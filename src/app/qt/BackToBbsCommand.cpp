// "Back to &BBS": the terminal's keys go to the BBS again after the reader has
// had them, without dialling and without a message.
#include <QApplication>

#include "app/qt/TovrikMain.h"
#include "terminal/qt/TerminalWindow.h"

namespace tovrik {

void TfrmMain::mnuBackToBbsClick() {
  if (!Permit(TCommand::BackToBbs)) return;
  if (!Online->BackToBbs()) QApplication::beep();
  Terminal->setFocus();
}

}  // namespace tovrik
