// The main window's part of the mail store: the link made with the window, the
// one error box when the store cannot be opened, the import of every packet
// opened (off the user-interface thread) and the grid's "New" column.
#include <QAction>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>

#include <filesystem>

#include "app/ReaderStore.h"
#include "app/qt/TovrikMain.h"
#include "app/qt/frmSearch.h"
#include "platform/qt/Dialogs.h"
#include "qwk/AnsiColors.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketOpener.h"
#include "qwk/QWKControl.h"
#include "store/MailStore.h"

namespace tovrik {

namespace {

// Counted from 0, so the last of the grid's four columns. FormActivate writes the "New" heading to
// column 3 as a plain number, so the two must change together.
constexpr int kNewColumn = 3;

}  // namespace

void TfrmMain::CreateStore() {
  QPointer<TfrmMain> window(this);
  Store = std::make_unique<TStoreLink>(DefaultStorePath(), [window](std::function<void()> run) {
    // From the worker's thread: queued to the window's, dropped when it has gone.
    if (window) QMetaObject::invokeMethod(window.data(), [run = std::move(run)] { RunHandler(run); }, Qt::QueuedConnection);
  });
  // StoreFeed_ holds these subscriptions because the handlers use the window; the destructor
  // clears it before it destroys Store.
  StoreFeed_ += Store->OnImported.Subscribe([this] { FillNewColumn(); });
  StoreFeed_ += Store->OnMarksChanged.Subscribe([this] { FillNewColumn(); });
  StoreFeed_ += Store->OnFault.Subscribe([this](const std::string& sentence) {
    FillNewColumn();
    ShowErrorBox(QString::fromStdString(sentence + " Packets are read as before, without it."), this);
  });
  // A packet listed (also when it was listed before): its messages go into the
  // store; the column waits for them.
  StoreFeed_ += Opener->OnOpening.Subscribe([this](bool started) {
    // Only the end of an opening counts, and only when it has left a packet loaded; otherwise
    // ControlInfo would not describe a packet to import.
    if (started || !Reader->PacketLoaded) return;
    const std::optional<std::string> packet = LastPacketFile(Configuration->LastPacket);
    Store->PacketOpened(Reader->ControlInfo, packet.value_or(std::string()));
    FillNewColumn();  // empty until the import has ended
  });

  // The search form gets functions instead of values: the store may be unavailable and the open
  // packet and conference change, so both are looked up when the form asks.
  frmSearch = new TfrmSearch(
      this, [this] { return Store->Store(); },
      [this] {
        TSearchContext where;
        if (!Reader->PacketLoaded) return where;
        where.BbsId = Store->BbsId();
        where.PacketId = Store->PacketId();
        const std::string& conf = Reader->CurrentConference.Number;
        where.HaveConference = IsPlainDecimal(conf) && conf.size() <= 9 && Reader->MessageCount > 0;
        // Nine digits give at most 999,999,999, which fits an int32_t, so neither stol nor the
        // cast can overflow.
        if (where.HaveConference) where.Conference = static_cast<int32_t>(std::stol(conf));
        return where;
      });
  frmSearch->OnOpen = [this](int64_t id) { OpenStoredMessage(id); };
  mnuSearch = new QAction("&Search Messages...", this);
  mnuSearch->setObjectName("mnuSearch");
  mnuSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  mnuFile->insertAction(mnuPackReplies, mnuSearch);
  addAction(mnuSearch);
  connect(mnuSearch, &QAction::triggered, this, [this] {
    // An error escaping from the search form goes to the error box through RunHandler and does not
    // reach Qt's event loop.
    RunHandler([this] {
      frmSearch->show();
      frmSearch->raise();
      frmSearch->activateWindow();
      frmSearch->Refresh();
    });
  });
}

// Tries three sources in order: the packet already open, the message's packet file on disk, and
// last the copy in the store. A store that is not there, a refused command or an unknown id ends
// it with nothing shown.
void TfrmMain::OpenStoredMessage(int64_t id) {
  TMailStore* store = Store->Store();
  if (!store || !Permit(TCommand::OpenConference)) return;
  const std::optional<TStoredMessage> message = store->Message(id);
  if (!message) return;
  const std::optional<TMailStore::TPacketPlace> place = store->PlaceOf(id);
  // The 0 only fills the field when no place is known: both ShowStored calls below are reached
  // only with a place.
  const TStoredPlace there{std::to_string(message->Conference),
                           place ? static_cast<int32_t>(place->HeaderBlock) : 0};
  if (place && Reader->PacketLoaded && place->PacketId == Store->PacketId()) {
    Reader->ShowStored(there);
    return;
  }
  std::error_code ec;
  // With the error code a path that cannot be examined counts as no file instead of throwing, and
  // the store's copy is used.
  if (place && !place->PacketPath.empty() && std::filesystem::is_regular_file(place->PacketPath, ec)) {
    if (!Permit(TCommand::OpenPacket)) return;
    Opener->OpenPacketFile(place->PacketPath);
    // The opening may have failed or left another packet loaded, so the BBS ID is compared before
    // the block number is used; a block number means nothing in a different BBS's packet.
    if (Reader->PacketLoaded && Reader->ControlInfo.BBSID == message->BbsId) Reader->ShowStored(there);
    return;
  }
  // Its packet is gone: the store's copy.
  const std::string date = message->Written.empty() ? "" : message->Written.substr(0, 16);
  // TextStart is limited to the body's length: substr throws when the start lies past the end,
  // while a start equal to the length gives an empty text.
  if (Reader->DisplayStoredText({ColorLabel + "Subj: " + ColorValue + message->Subject,
                                 ColorLabel + "To  : " + ColorValue + message->To,
                                 ColorLabel + "From: " + ColorValue + message->From,
                                 ColorLabel + "Date: " + ColorValue + date + " (" + message->BbsId + ", conference " +
                                     std::to_string(message->Conference) + ", from the mail store)"},
                                message->Body.substr(std::min(message->TextStart, message->Body.size())))) {
    // Marked read only when the reader reports that it displayed the text; a refused display
    // leaves the message unread.
    Store->MarkRead(id);
  }
}

void TfrmMain::ReportStoreAtStart() {
  if (Store->IsOpen()) return;
  ShowErrorBox(QString::fromStdString(Store->Error() + " Packets are read as before, without it."), this);
}

// Rewrites the whole column, so a stale count cannot stay behind. An empty cell means no count is
// known (no packet in the store yet, or a number that cannot be looked up), while 0 means nothing
// unread: with counts {12: 3}, conference 12 shows 3 and conference 13 shows 0.
void TfrmMain::FillNewColumn() {
  const std::map<int32_t, int64_t> counts = Store->UnreadByConference();
  // Row 0 is the heading, and GridRowCount includes it: two listed conferences give a count of 3
  // and rows 1 and 2.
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
