// The main window's part of the mail store: the link made with the window, the
// one error box when the store cannot be opened, the import of every packet
// opened (off the user-interface thread) and the grid's "New" column.
#include <QMetaObject>
#include <QPointer>

#include "app/ReaderStore.h"
#include "app/qt/TovrikMain.h"
#include "platform/qt/Dialogs.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketOpener.h"
#include "qwk/QWKControl.h"
#include "store/MailStore.h"

namespace tovrik {

namespace {

constexpr int kNewColumn = 3;

}  // namespace

void TfrmMain::CreateStore() {
  QPointer<TfrmMain> window(this);
  Store = std::make_unique<TStoreLink>(DefaultStorePath(), [window](std::function<void()> run) {
    // From the worker's thread: queued to the window's, dropped when it has gone.
    if (window) QMetaObject::invokeMethod(window.data(), [run = std::move(run)] { RunHandler(run); }, Qt::QueuedConnection);
  });
  StoreFeed_ += Store->OnImported.Subscribe([this] { FillNewColumn(); });
  StoreFeed_ += Store->OnMarksChanged.Subscribe([this] { FillNewColumn(); });
  StoreFeed_ += Store->OnFault.Subscribe([this](const std::string& sentence) {
    FillNewColumn();
    ShowErrorBox(QString::fromStdString(sentence + " Packets are read as before, without it."), this);
  });
  // A packet listed (also when it was listed before): its messages go into the
  // store; the column waits for them.
  StoreFeed_ += Opener->OnOpening.Subscribe([this](bool started) {
    if (started || !Reader->PacketLoaded) return;
    FillNewColumn();
    const std::optional<std::string> packet = LastPacketFile(Configuration->LastPacket);
    Store->PacketOpened(Reader->ControlInfo, packet.value_or(std::string()));
  });
}

void TfrmMain::ReportStoreAtStart() {
  if (Store->IsOpen()) return;
  ShowErrorBox(QString::fromStdString(Store->Error() + " Packets are read as before, without it."), this);
}

void TfrmMain::FillNewColumn() {
  const std::map<int32_t, int64_t> counts = Store->UnreadByConference();
  for (int row = 1; row < GridRowCount(); ++row) {
    QString text;
    const ConfNameRec* conf = ListedConference(Reader->ControlInfo, row);
    if (conf && Store->PacketId() != 0 && IsPlainDecimal(conf->Number) && conf->Number.size() <= 9) {
      const auto found = counts.find(static_cast<int32_t>(std::stol(conf->Number)));
      text = QString::number(found == counts.end() ? 0 : found->second);
    }
    SetGridCell(kNewColumn, row, text);
  }
}

}  // namespace tovrik
