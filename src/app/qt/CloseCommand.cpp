// Closing the main window: the modes say what closing does now (MainModes.h);
// a running transfer is cancelled first and its end, and the cancel's way out
// through the loopback, are waited for by their events.
#include <QCloseEvent>
#include <QStringList>
#include <QTimer>

#include "app/AutoDownload.h"
#include "app/qt/TovrikMain.h"
#include "app/qt/frmEditor.h"
#include "config/WorkDirectory.h"
#include "config/qt/uConfig.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/SocketPort.h"
#include "qwk/MessageReader.h"

namespace tovrik {

// Closing: a running transfer is cancelled and the window stays until its end
// arrives (ModeEffects closes it then); a transfer that never ends keeps it at
// most kTransferEndWaitMs.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (Modes.Closed()) {
    event->accept();
    return;
  }
  const TModeEffects effects = Modes.On(TModeEvent::CloseRequested);
  if (effects & (meCancelTransfer | meCancelMailRun)) {
    constexpr int kTransferEndWaitMs = 5000;
    QTimer::singleShot(kTransferEndWaitMs, this, [this] { ModeEffects(Modes.On(TModeEvent::CloseTimedOut)); });
    ModeEffects(effects & (meCancelTransfer | meCancelMailRun));
  }
  if (!(effects & meFinishClose)) {
    event->ignore();
    return;
  }
  RunHandler([this] { FormClose(); });
  event->accept();
}

void TfrmMain::ModeEffects(TModeEffects effects) {
  if (effects & meCancelTransfer) RunHandler([this] { Download->Cancel(); });
  if (effects & meCancelMailRun) CancelMailRun();
  if (effects & meDrainLoopback) DrainLoopback();
  // After the current event: the transfer's end finishes its own work first, and
  // the cancel sequence passes the local server on its way to the BBS.
  if (effects & meFinishClose) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          RunHandler([this] { FormClose(); });
          close();
        },
        Qt::QueuedConnection);
  }
}

// The transfer's last bytes (the cancel) are on their way from the local port
// to the local server: once the port's output has drained, the server takes
// what the system holds, its chunks are queued to the BBS, and the close
// follows them.
void TfrmMain::DrainLoopback() {
  const auto drained = [this] {
    QMetaObject::invokeMethod(
        this, [this] { ModeEffects(Modes.On(TModeEvent::LoopbackDrained)); }, Qt::QueuedConnection);
  };
  uint16_t trigger = 0;
  try {
    trigger = LocalClient->NewStatusTrigger(TStatusKind::skOutUsed);
    DrainWatch_ = LocalClient->OnTriggerStatus.Subscribe([this, trigger, drained](TComPort&, uint16_t handle) {
      if (handle != trigger) return;
      DrainWatch_.Reset();
      try {
        LocalClient->DropTrigger(handle);
      } catch (const EPortError&) {
      }
      if (ClientSocket) LocalServer->ReadNow(ClientSocket);
      drained();
    });
    LocalClient->ArmStatusTrigger(trigger, 0, true);
  } catch (const EPortError&) {
    // No port to drain (it has closed): nothing is on its way.
    DrainWatch_.Reset();
    drained();
  }
}

void TfrmMain::FormClose() {
  // A message whose pager waits ends there.
  RunHandler([this] { Reader->CallOffPager(); });
  if (Configuration->ClearWork) {
    std::vector<std::string> failures = ClearWorkDirectory(WorkFolder(Configuration->WorkPath));
    if (!failures.empty()) {
      QStringList lines;
      for (const std::string& line : failures) lines << QString::fromStdString(line);
      ShowErrorBox(lines.join('\n'), this);
    }
  }
  CloseOnline();
  if (frmConfig) frmConfig->hide();
  if (frmEditor) frmEditor->hide();
}

}  // namespace tovrik
