#include "app/qt/TovrikMain.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>

#include <filesystem>
#include <functional>

#include "app/AutoDownload.h"
#include "app/ReaderStore.h"
#include "app/qt/LocalLoopback.h"
#include "app/qt/StatusPanel.h"
#include "app/qt/ToolBarImages.h"
#include "app/qt/frmEditor.h"
#include "archive/UnZipper.h"
#include "config/qt/uConfig.h"
#include "platform/CodePage437.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/FormControls.h"
#include "platform/qt/SocketPort.h"
#include "platform/qt/TcpClient.h"
#include "platform/qt/WindowFont.h"
#include "qwk/AnsiColors.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketOpener.h"
#include "qwk/TovrikUtil.h"
#include "qwk/uMsgEditor.h"
#include "qwk/Vardec.h"
#include "qwk/qt/ReaderLocale.h"
#include "ssh/qt/SshClient.h"
#include "telnet/TelnetClient.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/qt/TerminalWindow.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"
#include "transfer/qt/ProtocolStatus.h"
#include "transfer/qt/QtNotifySink.h"

namespace tovrik {

// The configuration dialog's note on long handles counts with the reply's field.
static_assert(kReplyHandleLength == QwkHeader::From.Width);

namespace {

constexpr int kClientWidth = 794;
constexpr int kClientHeight = 771;
// The smallest client area: the window fits a 1366 x 768 screen and shrinks to
// about 640 x 600, with smaller terminal cells and fewer grid rows.
constexpr int kMinClientWidth = 640;
constexpr int kMinClientHeight = 560;
// Grid rows the grid may lose below the design's size.
constexpr int kGridRowsToLose = 4;
constexpr int kStatusBarHeight = 23;
constexpr int kGridRowHeight = 17;
// A window manager's frame before it is known: a title bar and thin borders.
constexpr QMargins kGuessedFrame(4, 32, 4, 4);

// The second greeting line.
// How long a packet named on the command line waits for the greeting.
constexpr int kGreetingWaitMs = 3000;
// BBS bytes the loopback may hold for the local port before the BBS is read no
// further.
constexpr size_t kLoopbackBacklog = 256 * 1024;
constexpr const char* kMakersNotice = "Tovrik, the offline QWK mail reader and terminal.";

QMessageBox::Icon BoxIcon(TMessageIcon icon) {
  switch (icon) {
    case icInformation: return QMessageBox::Information;
    case icWarning: return QMessageBox::Warning;
    case icError: return QMessageBox::Critical;
    case icNone: break;
  }
  return QMessageBox::NoIcon;
}

// Runs a handler on the events of one object (and goes with it); the handler's
// true consumes the event.
class TEventHook final : public QObject {
 public:
  TEventHook(QObject* watched, std::function<bool(QEvent*)> handler) : QObject(watched), handler_(std::move(handler)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override { return handler_(event); }

 private:
  std::function<bool(QEvent*)> handler_;
};

// True when the cell's text does not fit its column and shows cut.
bool CellIsCut(const QTableWidget& grid, const QModelIndex& index) {
  const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
  return grid.fontMetrics().horizontalAdvance(index.data().toString()) > grid.visualRect(index).width() - 2 * margin;
}

// Connects Signal of Sender to Handler, with escaping errors going to the error box.
template <class Sender, class Signal, class Handler>
void OnSignal(QObject* context, Sender* sender, Signal signal, Handler handler) {
  QObject::connect(sender, signal, context, [handler] { RunHandler(handler); });
}

}  // namespace

// What the packet opener and the reader ask of the window.
class TfrmMain::THost final : public TReaderHost {
 public:
  explicit THost(TfrmMain& window) : w_(window) {}

  TReaderSettings Settings() const override { return ReaderSettingsOf(*w_.Configuration); }
  // Saving is the settings' own (a message says when it fails).
  void RememberLastPacket(const std::string& packetBase) override {
    w_.Configuration->LastPacket = packetBase;
    w_.Configuration->SaveConfiguration();
  }
  void SetStatusText(int panel, const std::string& text) override {
    w_.SetStatusText(panel, QString::fromStdString(text));
  }
  void SetCaption(const std::string& caption) override {
    w_.setWindowTitle(QString::fromStdString(Cp437ToUtf8(caption)));
  }
  // The control file's code page 437 bytes, shown as Unicode.
  void SetGridCell(int col, int row, const std::string& text) override {
    w_.SetGridCell(col, row, QString::fromStdString(Cp437ToUtf8(text)));
  }
  void SetGridRowCount(int rows) override { w_.SetGridRowCount(rows); }
  int SelectedGridRow() const override {
    const int row = w_.confGrid->currentRow();
    return row < 0 ? -1 : row + 1;
  }
  void MessageBox(const std::string& text, const std::string& caption, TMessageIcon icon) override {
    Dialogs().MessageBox(&w_, QString::fromStdString(text), QString::fromStdString(caption), BoxIcon(icon));
  }
  void ShowMessage(const std::string& text) override { tovrik::ShowMessage(QString::fromStdString(text), &w_); }
  std::optional<std::string> ChoosePacketFile(const std::string& initialFolder, const std::string& defaultExt,
                                              const std::string& filter) override {
    const QString start = QString::fromStdString(initialFolder);
    const QString nameFilter = NameFilterAnyCase(filter);
    const std::string ext = defaultExt;
    std::optional<QString> chosen = Dialogs().ChooseOpenFile(&w_, "Open QWK Packet", start, nameFilter);
    if (!chosen) return std::nullopt;
    return ChosenFile(chosen->toStdString(), ext);
  }
  void ProcessMessages() override { QCoreApplication::processEvents(); }
  void FocusTerminal() override { w_.Terminal->setFocus(); }
  TMeterLink* ProgressMeter() override;
  std::optional<std::filesystem::path> ReaderMenuFile() override {
    const std::string exeFolder = QCoreApplication::applicationDirPath().toStdString();
    return FindFileIn(ShareFolders(w_.ProgramFolder, exeFolder), "READMENU.ANS");
  }
  TDateNames DateNames() const override { return LocaleDateNames(); }
  void ComposeReply(int32_t blockNumber) override {
    if (w_.Replies) w_.Replies->ComposeReply(blockNumber);
  }
  TReaderStore* Store() override;

 private:
  TfrmMain& w_;
};

// What the online control asks of the window.
class TfrmMain::TOnlineLink final : public TOnlineHost {
 public:
  explicit TOnlineLink(TfrmMain& window) : w_(window) {}

  std::string BbsHost() override { return w_.Entry_ ? w_.Entry_->Address : w_.Configuration->BbsHost; }
  uint16_t BbsDefaultPort() override { return w_.Entry_ && w_.Entry_->Protocol == TBbsProtocol::Ssh ? 22 : 23; }
  // BBS data that comes before the local port has connected has nowhere to go.
  // The local port reads at the terminal's pace: past kLoopbackBacklog the BBS
  // is read no further until the loopback has caught up (LocalServerStatus).
  void SendToLocalPort(std::string_view bytes) override {
    if (!w_.ClientSocket) return;
    w_.LocalServer->SendToSocket(w_.ClientSocket, bytes);
    if (w_.LocalServer->PendingOutput(w_.ClientSocket) > kLoopbackBacklog) w_.Telnet->HoldInput(true);
  }
  void ShowError(const std::string& text) override { ShowErrorBox(QString::fromStdString(text), &w_); }
  void ShowMessage(const std::string& text) override { tovrik::ShowMessage(QString::fromStdString(text), &w_); }
  // The panel is narrow: its tip holds the whole text.
  void FocusConferenceGrid() override { w_.confGrid->setFocus(); }
  void SetConnectionStatus(const std::string& text) override {
    w_.SetStatusText(kConnectionPanel, QString::fromStdString(text));
  }

 private:
  TfrmMain& w_;
};

// What the auto-download asks of the window.
class TfrmMain::TDownloadLink final : public TDownloadHost {
 public:
  explicit TDownloadLink(TfrmMain& window) : w_(window) {}

  void SetTerminalActive(bool active) override { w_.Terminal->SetActive(active); }
  void ShowOnTerminal(std::string_view bytes) override { w_.Terminal->InjectText(bytes); }
  bool SwallowsTransferTail() override { return true; }
  // A BBS of the directory may have a download folder of its own.
  std::string DownloadPath() override {
    return w_.Entry_ && !w_.Entry_->DownloadPath.empty() ? w_.Entry_->DownloadPath : w_.Configuration->DownloadPath;
  }
  void ShowProtocolError(const std::string& text) override { tovrik::ShowMessage(QString::fromStdString(text), &w_); }
  void ShowError(const std::string& text) override { ShowErrorBox(QString::fromStdString(text), &w_); }
  // The panel is narrow for a path: its tip holds the whole text.
  void TransferDone(const std::string& summary, bool) override {
    const QString text = QString::fromStdString(summary);
    w_.SetStatusText(1, text);
    w_.StatusPanels[1]->setToolTip(text);
    w_.Online->TransferEnded();
  }
  bool OffersUploads() override { return true; }
  std::optional<std::filesystem::path> ChooseUpload() override { return w_.ChooseUploadFile(); }
  std::string FileUploaded(const std::filesystem::path& file) override { return w_.RepliesUploaded(file); }

 private:
  TfrmMain& w_;
};

// The program's own output goes into the terminal as if received.
class TfrmMain::TSink final : public TTerminalSink {
 public:
  explicit TSink(TfrmMain& window) : w_(window) {}
  void InjectText(std::string_view bytes) override { w_.Terminal->InjectText(bytes); }
  void InjectChar(uint8_t byte) override { w_.Terminal->InjectChar(byte); }

 private:
  TfrmMain& w_;
};

// MeterLink1: the unzipper's whole-archive progress on Meter1.
class TfrmMain::TMeter final : public TMeterLink {
 public:
  explicit TMeter(QProgressBar& bar) : bar_(bar) {}
  void DoProgress(uint8_t percent) override { bar_.setValue(std::min<int>(percent, 100)); }
  void Reset() override { bar_.setValue(0); }

 private:
  QProgressBar& bar_;
};

TMeterLink* TfrmMain::THost::ProgressMeter() { return w_.MeterLink1.get(); }
TReaderStore* TfrmMain::THost::Store() { return w_.Store && w_.Store->IsOpen() ? w_.Store.get() : nullptr; }

TfrmMain::TfrmMain(std::string programFolder)
    : ProgramFolder(std::move(programFolder)), Configuration(std::make_unique<TConfiguration>()) {
  setObjectName("frmMain");
  setWindowTitle("Tovrik");

  // The design's size is the smallest; the window may grow and be maximised,
  // and LayOutClientArea gives the room to the terminal and the grid.
  ClientArea = new QWidget(this);
  ClientArea->setObjectName("ClientArea");
  ClientArea->setMinimumSize(kClientWidth, kClientHeight);
  ClientArea->setFont(WindowFont());
  ClientArea->installEventFilter(this);
  setCentralWidget(ClientArea);

  // Actions.
  ActionOpenPacket = new QAction("Open QWK Packet", this);
  ActionOpenPacket->setObjectName("ActionOpenPacket");
  ActionOpenPacket->setIcon(OpenPacketIcon());
  FileExit1 = new QAction("E&xit", this);
  FileExit1->setObjectName("FileExit1");
  FileExit1->setToolTip("Exit");
  FileExit1->setStatusTip("Quits the application");
  FileExit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  FileOpen1 = new QAction("&Open...", this);
  FileOpen1->setObjectName("FileOpen1");
  FileOpen1->setToolTip("Open");
  FileOpen1->setStatusTip("Opens an existing file");
  FileOpen1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));

  // Menu.
  mnuFile = menuBar()->addMenu("&File");
  mnuFile->setObjectName("mnuFile");
  mnuFile->addAction(ActionOpenPacket);
  mnuOpenLastPacket = mnuFile->addAction("Open Last Unpacked QWK Packet");
  mnuOpenLastPacket->setObjectName("mnuOpenLastPacket");
  mnuPackReplies = mnuFile->addAction("Pack &Replies");
  mnuPackReplies->setObjectName("mnuPackReplies");
  mnuUploadFile = mnuFile->addAction("&Upload File...");
  mnuUploadFile->setObjectName("mnuUploadFile");
  mnuGetMail = mnuFile->addAction("Get &Mail");
  mnuGetMail->setObjectName("mnuGetMail");
  mnuGetMail->setIcon(GetMailIcon());
  mnuGetMail->setToolTip("Get Mail");
  mnuQueuedReplies = mnuFile->addAction("Queued &Replies...");
  mnuQueuedReplies->setObjectName("mnuQueuedReplies");
  mnuDirectory = mnuFile->addAction("&Dialing Directory...");
  mnuDirectory->setObjectName("mnuDirectory");
  mnuDirectory->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  mnuCapture = mnuFile->addAction("&Capture to File...");
  mnuCapture->setObjectName("mnuCapture");
  mnuCapture->setCheckable(true);
  mnuFile->addSeparator();
  mnuFile->addAction(FileExit1);
  mnuDial = menuBar()->addAction("&Dial");
  mnuDial->setObjectName("mnuDial");
  mnuHangUp = menuBar()->addAction("Hang &Up");
  mnuHangUp->setObjectName("mnuHangUp");
  mnuBackToBbs = menuBar()->addAction("Back to &BBS");
  mnuBackToBbs->setObjectName("mnuBackToBbs");
  mnuConfiguration = menuBar()->addAction("&Configuration");
  mnuConfiguration->setObjectName("mnuConfiguration");
  mnuHelp = menuBar()->addMenu("Help");
  mnuHelp->setObjectName("mnuHelp");
  mnuAbout = mnuHelp->addAction("About");
  mnuAbout->setObjectName("mnuAbout");

  // Tool bar.
  ToolBar1 = Place(new QToolBar(ClientArea), "ToolBar1", 0, 0, kClientWidth, 33);
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setIconSize(QSize(24, 24));
  ToolBar1->addAction(ActionOpenPacket);
  ToolButton1 = qobject_cast<QToolButton*>(ToolBar1->widgetForAction(ActionOpenPacket));
  ToolButton1->setObjectName("ToolButton1");
  ToolButton1->setFixedSize(32, 32);
  ToolBar1->addAction(mnuGetMail);
  ToolBar1->widgetForAction(mnuGetMail)->setObjectName("btnGetMail");
  ToolBar1->widgetForAction(mnuGetMail)->setFixedSize(32, 32);

  // Conference grid: one header row, no fixed column; the last column, "New",
  // has the store's unread counts.
  confGrid = Place(new QTableWidget(ClientArea), "confGrid", 8, 36, 285, 125);
  confGrid->setColumnCount(4);
  confGrid->setRowCount(1);
  static constexpr int widths[] = {50, 146, 45, 30};
  for (int col = 0; col < 4; ++col) {
    confGrid->setColumnWidth(col, widths[col]);
    confGrid->setHorizontalHeaderItem(col, new QTableWidgetItem);
  }
  confGrid->verticalHeader()->hide();
  confGrid->verticalHeader()->setMinimumSectionSize(1);
  confGrid->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
  confGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  confGrid->horizontalHeader()->setMinimumSectionSize(1);
  confGrid->horizontalHeader()->setFixedHeight(kGridRowHeight);
  // The columns can be widened with the mouse; a horizontal scroll bar comes only
  // when they have been made wider than they start.
  confGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  confGrid->horizontalHeader()->setHighlightSections(false);
  confGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(confGrid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    int total = 0, initial = 0;
    for (int col = 0; col < 4; ++col) {
      total += confGrid->columnWidth(col);
      initial += widths[col];
    }
    confGrid->setHorizontalScrollBarPolicy(total > initial ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  });
  confGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  confGrid->setShowGrid(true);
  confGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  confGrid->setSelectionMode(QAbstractItemView::SingleSelection);

  Memo1 = Place(new QPlainTextEdit("Memo1", ClientArea), "Memo1", 316, 36, 337, 89);

  LocalServer = new TTcpServer(this);
  LocalServer->setObjectName("LocalServer");
  LocalClient = new TSocketPort(this);
  LocalClient->setObjectName("LocalClient");
  CreateTerminal();

  Meter1 = Place(new QProgressBar(ClientArea), "Meter1", 464, 668, 205, 9);
  Meter1->setRange(0, 100);
  Meter1->setValue(0);
  Meter1->setTextVisible(false);
  Meter1->setStyleSheet("QProgressBar { border: 1px solid gray; background: palette(button); }"
                        " QProgressBar::chunk { background: navy; }");

  StatusBar = Place(new QStatusBar(ClientArea), "StatusBar", 0, kClientHeight - kStatusBarHeight, kClientWidth,
                    kStatusBarHeight);
  StatusBar->setSizeGripEnabled(false);
  // The texts share the width: the commands' panel most, then the connection's.
  static constexpr int stretches[] = {2, 4, 1, 3};
  for (int i = 0; i < 4; ++i) {
    StatusPanels[i] = new TStatusPanel(StatusBar);
    StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar->addWidget(StatusPanels[i], stretches[i]);
  }
  FitStatusPanels();
  StatusBar->installEventFilter(this);

  MeterLink1 = std::make_unique<TMeter>(*Meter1);
  UnZip = std::make_unique<TUnZipper>();
  UnZip->ArchiveProgressMeter = MeterLink1.get();
  Host_ = std::make_unique<THost>(*this);
  Sink_ = std::make_unique<TSink>(*this);
  Reader = std::make_unique<TMessageReader>(*Host_, *Sink_);
  Opener = std::make_unique<TPacketOpener>(*Reader, *UnZip);
  TelnetSocket = std::make_unique<TQtTcpClient>();
  BbsConnection = std::make_unique<TTcpClientSwitch>(*TelnetSocket);
  Telnet = std::make_unique<TTelnet>(*BbsConnection);
  Telnet->Terminal = "ansi";
  OnlineLink_ = std::make_unique<TOnlineLink>(*this);
  Online = std::make_unique<TOnlineControl>(*OnlineLink_, *Telnet, *Reader, Modes);
  CreateTransfer();
  CreateMailRun();
  CreateStore();

  // Handlers.
  OnSignal(this, ActionOpenPacket, &QAction::triggered, [this] { OpenPacket(); });
  OnSignal(this, mnuPackReplies, &QAction::triggered, [this] { mnuPackRepliesClick(); });
  OnSignal(this, mnuUploadFile, &QAction::triggered, [this] { mnuUploadFileClick(); });
  OnSignal(this, mnuGetMail, &QAction::triggered, [this] { mnuGetMailClick(); });
  OnSignal(this, mnuQueuedReplies, &QAction::triggered, [this] { mnuQueuedRepliesClick(); });
  OnSignal(this, mnuCapture, &QAction::triggered, [this] { mnuCaptureClick(); });
  OnSignal(this, mnuDirectory, &QAction::triggered, [this] { mnuDirectoryClick(); });
  OnSignal(this, FileExit1, &QAction::triggered, [this] { close(); });
  OnSignal(this, mnuDial, &QAction::triggered, [this] { Dial(); });
  OnSignal(this, mnuHangUp, &QAction::triggered, [this] { HangUp(); });
  OnSignal(this, mnuBackToBbs, &QAction::triggered, [this] { mnuBackToBbsClick(); });
  // A menu closed with Escape gives the keyboard back to the terminal.
  for (QMenu* menu : {mnuFile, mnuHelp}) {
    new TEventHook(menu, [this](QEvent* event) {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        QTimer::singleShot(0, this, [this] { Terminal->setFocus(); });
      return false;
    });
  }
  OnSignal(this, mnuConfiguration, &QAction::triggered, [this] { mnuConfigurationClick(); });
  OnSignal(this, confGrid, &QTableWidget::doubleClicked, [this] { confGridDblClick(); });
  OnSignal(this, mnuOpenLastPacket, &QAction::triggered, [this] { mnuOpenLastPacketClick(); });
  OnSignal(this, mnuFile, &QMenu::aboutToShow, [this] { UpdateOpenLastPacket(); });
  OnSignal(this, mnuAbout, &QAction::triggered, [this] { mnuAboutClick(); });
  UpdateOpenLastPacket();
  // Enter on a row opens its conference as a double-click does.
  new TEventHook(confGrid, [this](QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    RunHandler([this] { confGridDblClick(); });
    return true;
  });
  // A cell cut by its column shows whole as a tooltip.
  new TEventHook(confGrid->viewport(), [this](QEvent* event) {
    if (event->type() != QEvent::ToolTip) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = confGrid->indexAt(help->pos());
    if (index.isValid() && CellIsCut(*confGrid, index)) {
      QToolTip::showText(help->globalPos(), index.data().toString(), confGrid->viewport(), confGrid->visualRect(index));
    } else {
      QToolTip::hideText();
    }
    return true;
  });
  // Online, the exit shortcut typed in the terminal is the terminal's key: BBS
  // users type Ctrl+X to cancel and to abort transfers (and Ctrl+D and Ctrl+F,
  // the directory's and the search's shortcuts otherwise, are theirs too). While a download has the
  // port no key reaches it; Ctrl+X cancels the download.
  new TEventHook(Terminal, [this](QEvent* event) {
    if (HistoryEvent(event)) return true;
    const bool shortcut = event->type() == QEvent::ShortcutOverride;
    if (!shortcut && event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool exitKey = QKeySequence(key->keyCombination()) == FileExit1->shortcut();
    if (shortcut) {
      const bool directoryKey = QKeySequence(key->keyCombination()) == mnuDirectory->shortcut() ||
                                QKeySequence(key->keyCombination()) == mnuSearch->shortcut();
      if (!(exitKey || directoryKey) || !Modes.TerminalKeepsExitKey()) return false;
      event->accept();
      return true;
    }
    if (Modes.KeysTo() != TKeysTo::Transfer) {
      Online->KeyTyped();
      return false;
    }
    if (exitKey) {
      RunHandler([this] { Download->Cancel(); });
    } else if (!key->text().isEmpty()) {
      QApplication::beep();
    }
    return true;
  });

  // The design's size to start with; a window manager may make it smaller, down
  // to what a small screen has room for.
  adjustSize();
  ClientArea->setMinimumSize(kMinClientWidth, kMinClientHeight);
  CenterOn(*this, nullptr);

  OpenLoopback();
}

TfrmMain::~TfrmMain() {
  ModeFeed_.Clear();
  // A mail run still going is cancelled and waited for.
  MailRunner_.reset();
  StoreFeed_.Clear();
  Store.reset();
  // The online control lets go of the telnet client, which closes its connection;
  // the transfer lets go of the port.
  Online.reset();
  Telnet.reset();
  Download.reset();
  Protocol.reset();
  // The terminal lets go of its emulator and its port; then the port closes, and
  // last the server.
  delete Terminal;
  Terminal = nullptr;
  delete LocalClient;
  delete LocalServer;
}

void TfrmMain::CreateTerminal() {
  Terminal = Place(new TTerminal(ClientArea), "Terminal", kTerminalLeft, kTerminalTop, kTerminalWidth,
                   kTerminalHeight);
  Terminal->SetRows(40);
  Terminal->SetScrollback(false);
  SetUpHistory();
  Terminal->SetColor(kTerminalBlack);
  Terminal->SetFontColor(kTerminalSilver);
  Terminal->SetCaptureFile(TCustomTerminal::kDefaultCaptureFile);
  Terminal->OnKeyPress = [this](TCustomTerminal& sender, uint8_t& key) { TerminalKeyPress(sender, key); };
  Terminal->OnDataShown = [this](TCustomTerminal&, TCharSource source, size_t count) {
    if (source == csPort) ShowScreen();  // new output brings the screen back
    if (source != csPort || GreetingShown_) return;
    GreetingUnshown_ -= std::min(count, GreetingUnshown_);
    if (GreetingUnshown_ == 0) {
      GreetingShown_ = true;
      OpenStartPacketWhenReady();
    }
  };
  Terminal->SetComPort(LocalClient);
  // A larger window gets larger cells; the design's size keeps the font's own.
  Terminal->SetFitCellsToWindow(true);

  Emulator = std::make_unique<TVT100Emulator>();
  Emulator->Answerback = "Selvo";
  Emulator->DisplayUpperASCII = true;
  Terminal->SetEmulator(Emulator.get());
}

// The protocol on the local port, with the settings the auto-download gives
// it, the status window and the history log beside the settings file.
void TfrmMain::CreateTransfer() {
  Protocol = std::make_unique<TProtocol>();
  Protocol->SetNotifySink(std::make_shared<TQtNotifySink>());
  ProtocolStatus1 = new TProtocolStatus(this);
  ProtocolStatus1->SetProtocol(Protocol.get());
  ProtocolStatus1->setVisible(false);
  Protocol->SetStatusDisplay(ProtocolStatus1);
  ProtocolLog1 = std::make_unique<TProtocolLog>();
  ProtocolLog1->HistoryName = kHistoryFileName;
  ProtocolLog1->Folder = ProgramFolder;
  UseDesktopDateTime(*ProtocolLog1);
  Protocol->SetProtocolLog(ProtocolLog1.get());
  DownloadLink_ = std::make_unique<TDownloadLink>(*this);
  Download = std::make_unique<TAutoDownload>(*DownloadLink_, *LocalClient, *Protocol);
  // The status window's Cancel is the user's: the transfer's end says so.
  if (auto* cancel = ProtocolStatus1->findChild<QPushButton*>("btnCancel"))
    connect(cancel, &QPushButton::clicked, this, [this] { Download->CancelAsked(); });
  Online->Download = Download.get();
  ModeFeed_ = FeedModes(Modes, *Reader, Opener.get(), Download.get(), [this](TModeEffects e) { ModeEffects(e); });
}

// The local server and the local port. The server sends whatever its one client
// writes to LocalServerReadLine, and greets it when it connects.
void TfrmMain::OpenLoopback() {
  LocalServer->SetListenPort(11216);
  LocalServer->SetMaxClients(1);
  LocalServer->SetHostsAllow("127.0.0.1");
  LocalServer->SetHostsDeny("ALL");
  LocalServer->SetStatusEvent(stConnect, true);
  LocalServer->SetStatusEvent(stDisconnect, true);
  LocalServer->SetStatusEvent(stProgress, true);
  LocalServer->SetTimerInterval(500);
  LocalServer->OnStatus = [this](TTcpServer&, TServerSocket socket, TServerStatusType event) {
    RunHandler([&] { LocalServerStatus(socket, event); });
  };
  // The reply editor runs modally inside the reader's handling of its key, and a
  // socket announces no new data while its read event is still running: each
  // chunk is therefore handled after the read event has returned, in order.
  LocalServer->OnReadLine = [this](TTcpServer&, TServerSocket socket, std::string_view chunk) {
    QMetaObject::invokeMethod(
        this, [this, socket, bytes = std::string(chunk)] { RunHandler([&] { LocalServerReadLine(socket, bytes); }); },
        Qt::QueuedConnection);
  };

  LocalClient->SetWsAddress("127.0.0.1");
  LocalClient->SetWsPort("11216");
  LocalClient->SetBaud(115200);
  LocalClient->SetTraceName("PORT.TRC");
  LocalClient->SetLogName("c:\\PORT.LOG");
  LocalClient->SetLogging(true);
  // On 127.0.0.1 only, for exactly one client: this port's own connection. When
  // 11216 is taken the pair uses a free port instead.
  RunHandler([this] { OpenLocalLoopback(*LocalServer, *LocalClient); });
}

void TfrmMain::LocalServerStatus(TServerSocket socket, TServerStatusType event) {
  if (event != stConnect) {
    if (Telnet->InputHeld() && (event == stDisconnect || LocalServer->PendingOutput(socket) <= kLoopbackBacklog / 2))
      Telnet->HoldInput(false);
    return;
  }
  ClientSocket = socket;
  const std::string lines[] = {std::string("Selvo Server ") + LocalServer->Version() + ".", kMakersNotice,
                               "Connected."};
  for (const std::string& text : lines) {
    const std::string line = ColorNormal + text + "\n\r";
    if (LocalServer->SendToSocket(socket, line)) GreetingUnshown_ += line.size();
  }
}

void TfrmMain::LocalServerReadLine(TServerSocket, std::string_view chunk) { Online->LocalServerReadLine(chunk); }

void TfrmMain::TerminalKeyPress(TCustomTerminal&, uint8_t&) {}

void TfrmMain::OpenPacketAtStart(const std::string& path) {
  StartPacket_ = path;
  // Should the greeting never come (the loopback failed), the packet opens anyway.
  QTimer::singleShot(kGreetingWaitMs, this, [this] {
    GreetingShown_ = true;
    OpenStartPacketWhenReady();
  });
}

void TfrmMain::OpenStartPacketWhenReady() {
  if (StartPacket_.empty() || !FirstActivationDone || !GreetingShown_) return;
  // After the current event has finished, as if chosen in the file chooser.
  QMetaObject::invokeMethod(
      this,
      [this, path = std::move(StartPacket_)] {
        RunHandler([&] {
          if (Permit(TCommand::OpenPacket)) Opener->OpenPacketFile(path);
        });
      },
      Qt::QueuedConnection);
  StartPacket_.clear();
}

bool TfrmMain::Permit(TCommand command) const {
  if (Modes.Allows(command)) return true;
  QApplication::beep();
  return false;
}

QString TfrmMain::GridCell(int col, int row) const {
  const QTableWidgetItem* item = row == 0 ? confGrid->horizontalHeaderItem(col) : confGrid->item(row - 1, col);
  return item ? item->text() : QString();
}

void TfrmMain::SetGridCell(int col, int row, const QString& text) {
  if (row == 0) {
    confGrid->horizontalHeaderItem(col)->setText(text);
    return;
  }
  // Cells may be written before the row count is raised to include them.
  if (row > confGrid->rowCount()) confGrid->setRowCount(row);
  if (QTableWidgetItem* item = confGrid->item(row - 1, col)) {
    item->setText(text);
  } else {
    confGrid->setItem(row - 1, col, new QTableWidgetItem(text));
  }
}

int TfrmMain::GridRowCount() const { return confGrid->rowCount() + 1; }

void TfrmMain::SetGridRowCount(int rows) { confGrid->setRowCount(rows > 1 ? rows - 1 : 0); }

void TfrmMain::SetStatusText(int panel, const QString& text) { StatusPanels[panel]->SetFullText(text); }

void TfrmMain::FitStatusPanels() {
  // The reader's longest texts, with numbers of five to seven digits, always
  // fit; a panel is never narrower than the design's. Beyond that the panels
  // share the bar's width.
  const int designWidths[] = {120, 150, 50, 50};
  const QStringList samples[] = {
      {"Exploding Packet...", "Ready.", "Offset: 9999999"},
      {"There are 99999 messages in this conference..", "Reading Message #99999 of 99999"},
      {},
      {},
  };
  for (int i = 0; i < 4; ++i) {
    QLabel& panel = *StatusPanels[i];
    const QString shown = panel.text();
    int width = designWidths[i];
    for (const QString& text : samples[i]) {
      panel.setText(text);
      width = std::max(width, panel.sizeHint().width());
    }
    panel.setText(shown);
    panel.setMinimumWidth(width);
    panel.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ClientArea && event->type() == QEvent::Resize) LayOutClientArea();
  if (watched == StatusBar && event->type() == QEvent::FontChange) FitStatusPanels();
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::LayOutClientArea() {
  // What the client area has beyond (or below) the design's size: the terminal
  // takes all of the width, and the height but for a quarter that the grid takes
  // in whole rows.
  // Below the design's size both shrink the same way, the grid by whole rows
  // down to kGridRowsToLose fewer.
  const int extraWidth = ClientArea->width() - kClientWidth;
  const int extraHeight = ClientArea->height() - kClientHeight;
  const int gridGrowth = std::max(extraHeight / 4 / kGridRowHeight * kGridRowHeight, -kGridRowsToLose * kGridRowHeight);
  ToolBar1->setGeometry(0, 0, kClientWidth + extraWidth, 33);
  confGrid->setGeometry(8, 36, 285, 125 + gridGrowth);
  Memo1->setGeometry(316, 36, std::max(0, 337 + std::min(0, extraWidth)), 89);
  Terminal->setGeometry(kTerminalLeft, kTerminalTop + gridGrowth, kTerminalWidth + extraWidth,
                        kTerminalHeight + extraHeight - gridGrowth);
  // The meter stays under the terminal's right end, the status bar at the bottom.
  const QRect terminal = Terminal->geometry();
  Meter1->setGeometry(terminal.right() + 1 - Meter1->width(), terminal.bottom() + 7, Meter1->width(),
                      Meter1->height());
  StatusBar->setGeometry(0, ClientArea->height() - kStatusBarHeight, ClientArea->width(), kStatusBarHeight);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (ShownOnce_) return;
  ShownOnce_ = true;
  FitToScreen();
}

void TfrmMain::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (FitPending_ && windowHandle() && !windowHandle()->frameMargins().isNull()) FitToScreen();
}

void TfrmMain::FitToScreen() {
  FitPending_ = false;
  QScreen* shownOn = screen();
  if (!shownOn || isMaximized() || isFullScreen()) return;
  const QRect area = shownOn->availableGeometry();
  QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  if (frame.isNull()) {
    frame = kGuessedFrame;
    FitPending_ = true;
  }
  const QSize fitted = size().boundedTo(area.size().shrunkBy(frame)).expandedTo(minimumSize());
  if (fitted != size()) resize(fitted);
  // A window that does not fit where it is goes to the middle of the area, its
  // title bar on the screen in any case.
  const QSize outer = fitted.grownBy(frame);
  if (area.contains(QRect(pos(), outer))) return;
  move(area.left() + std::max(0, (area.width() - outer.width()) / 2),
       area.top() + std::max(0, (area.height() - outer.height()) / 2));
}

QString TfrmMain::StatusText(int panel) const { return StatusPanels[panel]->text(); }

std::unique_ptr<TConfiguration> TfrmMain::NewConfiguration() const {
  auto config = std::make_unique<TConfiguration>();
  QWidget* owner = const_cast<TfrmMain*>(this);
  config->OnMessage = [owner](const std::string& text) { ShowMessage(QString::fromStdString(text), owner); };
  return config;
}

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow())
    RunHandler([this] { FormActivate(); });
}

void TfrmMain::FormActivate() {
  // The message box and the modal dialog below make the window inactive and active
  // again; those activations belong to this one.
  if (Activating_) return;
  Activating_ = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{Activating_};

  auto fresh = NewConfiguration();
  const bool loaded = fresh->LoadConfiguration(ProgramFolder);
  Configuration = std::move(fresh);
  if (!loaded) {
    ShowMessage("Configuration not found.  Please create.", this);
    Configuration->SetDefaults(ProgramFolder);
    if (frmConfig) {
      CenterOn(*frmConfig, this);
      Dialogs().ShowModal(*frmConfig);  // whatever the outcome, the next activation loads again
    }
  }
  if (!FirstActivationDone) {
    SetGridCell(0, 0, "Conf #");
    SetGridCell(1, 0, "Conference Name");
    SetGridCell(2, 0, "Total Msgs");
    SetGridCell(3, 0, "New");
    Reader->PacketLoaded = false;
    Reader->PagerContinue = false;
    FirstActivationDone = true;
    ReportStoreAtStart();
    OpenStartPacketWhenReady();
  }
  Terminal->setFocus();
}

void TfrmMain::mnuConfigurationClick() {
  if (!Permit(TCommand::Configuration)) return;
  CenterOn(*frmConfig, this);
  frmConfig->show();
  frmConfig->raise();
  frmConfig->activateWindow();
}

void TfrmMain::OpenPacket() {
  if (Permit(TCommand::OpenPacket)) Opener->OpenPacket();
}

void TfrmMain::Dial() {
  if (!Permit(TCommand::Dial)) return;
  PrepareDial(std::nullopt);
  Online->Dial();
}

void TfrmMain::HangUp() {
  if (Permit(TCommand::HangUp)) Online->HangUp();
}

void TfrmMain::UpdateOpenLastPacket() {
  mnuOpenLastPacket->setEnabled(LastPacketFile(Configuration->LastPacket).has_value());
}

void TfrmMain::mnuOpenLastPacketClick() {
  if (!Permit(TCommand::OpenLastPacket)) return;
  // The packet may have gone since the menu was shown.
  if (const std::optional<std::string> packet = LastPacketFile(Configuration->LastPacket))
    Opener->OpenPacketFile(*packet);
  UpdateOpenLastPacket();
}

void TfrmMain::mnuAboutClick() {
  if (!Permit(TCommand::About)) return;
  Dialogs().MessageBox(this, QString("Tovrik %1\n%2").arg(TOVRIK_VERSION, TOVRIK_DESCRIPTION), "About Tovrik",
                       QMessageBox::Information);
}

void TfrmMain::confGridDblClick() {
  if (Permit(TCommand::OpenConference)) Reader->OpenConference();
}

void TfrmMain::CloseOnline() { Online->CloseOnline(); }

QString NameFilterAnyCase(const std::string& filter) {
  const QString text = QString::fromStdString(filter);
  const qsizetype bar = text.indexOf('|');
  const QString description = bar < 0 ? QString() : text.left(bar);
  QStringList patterns;
  for (const QString& pattern : text.mid(bar + 1).split(';', Qt::SkipEmptyParts)) {
    QString anyCase;
    for (QChar c : pattern) {
      if (c.isLetter() && c.toLower() != c.toUpper())
        anyCase += QString("[%1%2]").arg(c.toLower()).arg(c.toUpper());
      else
        anyCase += c;
    }
    patterns << anyCase;
  }
  const QString list = patterns.join(' ');
  return description.isEmpty() ? list : description + " (" + list + ")";
}

std::string ChosenFile(const std::string& path, const std::string& defaultExt) {
  namespace fs = std::filesystem;
  fs::path chosen(path);
  if (!chosen.has_extension() && !defaultExt.empty()) chosen += "." + defaultExt;
  std::error_code ec;
  if (fs::exists(chosen, ec)) return chosen.string();
  const QString wanted = QString::fromStdString(chosen.filename().string());
  const fs::path folder = chosen.has_parent_path() ? chosen.parent_path() : fs::path(".");
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (QString::fromStdString(entry.path().filename().string()).compare(wanted, Qt::CaseInsensitive) == 0)
      return entry.path().string();
  }
  return chosen.string();
}

std::optional<std::string> LastPacketFile(const std::string& lastPacket) {
  if (lastPacket.empty()) return std::nullopt;
  const std::string packet = ChosenFile(lastPacket + "." + kPacketDefaultExt, kPacketDefaultExt);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(packet, ec)) return std::nullopt;
  return packet;
}

std::unique_ptr<TfrmMain> CreateForms(const std::string& programFolder) {
  auto main = std::make_unique<TfrmMain>(programFolder);
  TfrmMain* owner = main.get();
  main->frmConfig = new TfrmConfig(
      owner, [owner]() -> TConfiguration& { return *owner->Configuration; }, QString::fromStdString(programFolder));
  main->frmEditor = new TfrmEditor(owner);
  main->Replies = std::make_unique<TReplyComposer>(*main->Reader, *main->frmEditor);
  return main;
}

}  // namespace tovrik
