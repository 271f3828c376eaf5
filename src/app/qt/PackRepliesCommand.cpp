// "Pack &Replies" on the File menu: the window's side of packing the open
// packet's replies (the packing itself is ReplyPacket's).
#include <QLabel>

#include <string>

#include "app/qt/StatusPanel.h"
#include "app/qt/TovrikMain.h"
#include "config/DownloadFolder.h"
#include "platform/CodePage437.h"
#include "platform/qt/Dialogs.h"
#include "qwk/MessageReader.h"
#include "qwk/QWKControl.h"
#include "qwk/ReplyPacket.h"

namespace tovrik {

namespace {

constexpr const char* kPackCaption = "Pack Replies";

// A path for the screen: the folder as the system names it, the packet's name
// (code page 437 like the BBS ID it comes from) as Unicode.
QString ShownPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.parent_path().string() + "/" + Cp437ToUtf8(path.filename().string()));
}

}  // namespace

void TfrmMain::mnuPackRepliesClick() {
  if (!Permit(TCommand::PackReplies)) return;
  if (!Reader->PacketLoaded) {
    Dialogs().MessageBox(this, "Open a QWK packet first: its replies are packed.", kPackCaption,
                         QMessageBox::Information);
    return;
  }
  std::string error;
  const auto folder = DownloadFolder(Configuration->DownloadPath, error);
  if (!folder) {
    Dialogs().MessageBox(this, QString::fromStdString(error), "Error", QMessageBox::Critical);
    return;
  }
  std::optional<TPackedReplies> packed;
  try {
    packed = PackReplies(Reader->PacketDir(), Reader->ControlInfo.BBSID, *folder);
  } catch (const EQwkError& e) {
    Dialogs().MessageBox(this, QString::fromStdString(e.what()), "Error", QMessageBox::Critical);
    return;
  }
  if (!packed) {
    Dialogs().MessageBox(this, "There are no replies to pack.", kPackCaption, QMessageBox::Information);
    return;
  }
  // The panel is narrow: its tip holds the whole text.
  SetStatusText(0, "Packed " + QString::fromStdString(Cp437ToUtf8(packed->Packet.filename().string())));
  StatusPanels[0]->setToolTip(QString("%1 %2 packed into %3")
                                  .arg(packed->Replies)
                                  .arg(packed->Replies == 1 ? "reply" : "replies")
                                  .arg(ShownPath(packed->Packet)));
}

}  // namespace tovrik
