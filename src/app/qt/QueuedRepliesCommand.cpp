// "Queued &Replies..." on the File menu: the open packet's replies not yet sent,
// listed to edit or delete (the list and its rewriting are TfrmQueuedReplies' and
// TReplyQueue's).
#include "app/qt/TovrikMain.h"
#include "app/qt/frmEditor.h"
#include "platform/qt/Dialogs.h"
#include "qwk/MessageReader.h"
#include "qwk/QWKControl.h"
#include "qwk/ReplyQueue.h"
#include "qwk/qt/QueuedReplies.h"

namespace tovrik {

void TfrmMain::mnuQueuedRepliesClick() {
  if (!Permit(TCommand::QueuedReplies)) return;
  if (!Reader->PacketLoaded) {
    Dialogs().MessageBox(this, "Open a QWK packet first: its queued replies are listed.", "Queued Replies",
                         QMessageBox::Information);
    return;
  }
  if (!frmQueuedReplies)
    frmQueuedReplies = new TfrmQueuedReplies(this, [this]() -> TMsgEditorForm& { return *frmEditor; });
  try {
    frmQueuedReplies->LoadReplies(Reader->PacketDir(), Reader->ControlInfo.BBSID);
  } catch (const EQwkError& e) {
    ShowErrorBox(QString::fromStdString(e.what()), this);
    return;
  }
  CenterOn(*frmQueuedReplies, this);
  Dialogs().ShowModal(*frmQueuedReplies);
  // What is left queued, read back from the files the dialog rewrote.
  try {
    const size_t left = TReplyQueue::Load(Reader->PacketDir(), Reader->ControlInfo.BBSID).Replies().size();
    SetStatusText(1, QString("%1 %2 queued").arg(left).arg(left == 1 ? "reply" : "replies"));
  } catch (const EQwkError&) {
    // Shown by the dialog already.
  }
}

}  // namespace tovrik
