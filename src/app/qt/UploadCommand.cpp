// Uploads in the window: "&Upload File...", the chooser an upload opens, and
// what becomes of the packet's reply file once its reply packet has been sent
// (the sending itself is the auto-download control's and the protocol's).
#include <QFile>

#include <string>

#include "app/AutoDownload.h"
#include "app/qt/TovrikMain.h"
#include "config/DownloadFolder.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/PathText.h"
#include "qwk/MessageReader.h"
#include "qwk/QWKControl.h"
#include "qwk/ReplyPacket.h"
#include "telnet/TelnetClient.h"

namespace tovrik {

namespace {

constexpr const char* kUploadCaption = "Upload File";

}  // namespace

void TfrmMain::mnuUploadFileClick() {
  if (!Permit(TCommand::UploadFile)) return;
  if (!Telnet->Connected()) {
    Dialogs().MessageBox(this, "Dial the BBS first: a file is uploaded to its ZModem receiver.", kUploadCaption,
                         QMessageBox::Information);
    return;
  }
  Download->Upload();
}

std::optional<std::filesystem::path> TfrmMain::ChooseUploadFile() {
  std::string error;
  std::filesystem::path start;
  if (const auto folder = DownloadFolder(Configuration->DownloadPath, error)) start = *folder;
  // The reply packet "Pack Replies" builds for the open packet, ready to go:
  // only while it holds the replies queued now (not ones already sent, nor
  // fewer than have been written since).
  if (Reader->PacketLoaded && !start.empty()) {
    try {
      const std::filesystem::path packet = start / ReplyPacketName(Reader->ControlInfo.BBSID);
      if (HoldsQueuedReplies(Reader->PacketDir(), Reader->ControlInfo.BBSID, packet)) start = packet;
    } catch (const EQwkError&) {
      // A BBS ID without a usable name: the folder alone.
    }
  }
  const std::optional<QString> chosen = Dialogs().ChooseOpenFile(this, kUploadCaption, FromPath(start),
                                                                 "Reply packets (*.rep *.REP);;All files (*)");
  if (!chosen) return std::nullopt;
  return std::filesystem::path(QFile::encodeName(*chosen).toStdString());
}

std::string TfrmMain::RepliesUploaded(const std::filesystem::path& file) {
  std::string said;
  if (Reader->PacketLoaded) {
    try {
      const TSentReplies sent = MarkRepliesSent(Reader->PacketDir(), Reader->ControlInfo.BBSID, file, 0);
      if (sent.Outcome == TSentOutcome::soRenamed)
        said = "; the replies are kept as " + sent.SentFile.filename().string();
    } catch (const EQwkError& e) {
      ShowErrorBox(QString::fromStdString(e.what()), this);
    }
  }
  // A reply packet sent is put aside as sent, so that it is not offered and
  // posted a second time.
  if (QString::fromStdString(file.extension().string()).compare(".rep", Qt::CaseInsensitive) == 0) {
    try {
      RenameAsSent(file);
    } catch (const EQwkError& e) {
      ShowErrorBox(QString::fromStdString(e.what()), this);
    }
  }
  return said;
}

}  // namespace tovrik
