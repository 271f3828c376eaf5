// The main window: conference grid, terminal, menu, tool bar and status bar, and
// the state the reader and the online work share.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/MainModes.h"
#include "app/OnlineControl.h"
#include "app/qt/StatusPanel.h"
#include "config/BbsDirectory.h"
#include "config/uConfiguration.h"
#include "platform/qt/TcpServer.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QTableWidget;
class QToolBar;
class QToolButton;

namespace tovrik {

class TAutoDownload;
class TCustomTerminal;
class TMessageReader;
class TPacketOpener;
class TProtocol;
class TProtocolLog;
class TProtocolStatus;
class TReplyComposer;
class TQtSshClient;
class TQtTcpClient;
class TTcpClientSwitch;
class TSocketPort;
class TStoreLink;
class TTelnet;
class TTerminal;
class TUnZipper;
class TVT100Emulator;
class TfrmConfig;
class TfrmEditor;
class TfrmSearch;
class TfrmQueuedReplies;

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // Folder: "the program's folder" (with its trailing "/"), where "selvo.ini" lives.
  explicit TfrmMain(std::string ProgramFolder);
  ~TfrmMain() override;

  // Where the terminal window sits in the client area at the design's size.
  static constexpr int kTerminalLeft = 8, kTerminalTop = 167, kTerminalWidth = 661, kTerminalHeight = 495;

  // Components, named as in the window's design. All belong to the window.
  QWidget* ClientArea;  // everything below the menu; 794 x 771 at the design's size
  QToolBar* ToolBar1;
  QToolButton* ToolButton1;
  QTableWidget* confGrid;
  QPlainTextEdit* Memo1;
  // The terminal: 40 rows, no scrollback, silver on black, on the local port.
  TTerminal* Terminal;
  std::unique_ptr<TVT100Emulator> Emulator;  // answerback "Selvo", upper ASCII shown
  QProgressBar* Meter1;
  QStatusBar* StatusBar;
  // 0 and 1 the reader's and the commands' texts, 2 the capture, 3 the
  // connection; they share the bar's width, a text cut shows whole as a tip.
  static constexpr int kConnectionPanel = 3;
  TStatusPanel* StatusPanels[4];

  QMenu* mnuFile;
  QAction* mnuOpenLastPacket;  // enabled while the last packet opened is there
  QAction* mnuPackReplies;     // "Pack &Replies"
  QAction* mnuUploadFile;      // "&Upload File..."
  QAction* mnuSearch;          // "&Search Messages..." (Ctrl+F), made with the store
  QAction* mnuGetMail;         // "Get &Mail", also on the tool bar
  QAction* mnuQueuedReplies;   // "Queued &Replies..."
  QAction* mnuCapture;         // "&Capture to File...", checked while capturing
  QAction* mnuDirectory;       // "&Dialing Directory..." (Ctrl+D)
  QAction* mnuDial;
  QAction* mnuHangUp;  // "Hang &Up", beside "&Dial"
  QAction* mnuBackToBbs;  // "Back to &BBS": the keyboard to the BBS again, beside "Hang &Up"
  QAction* mnuConfiguration;
  QMenu* mnuHelp;
  QAction* mnuAbout;

  QAction* ActionOpenPacket;
  QAction* FileExit1;
  // The standard "&Open..." action (Ctrl+O). Nothing would handle its choice, so
  // the window does not offer it: no menu entry and no active shortcut.
  QAction* FileOpen1;

  // The dialogs, created after the main window at start-up (CreateForms).
  TfrmConfig* frmConfig = nullptr;
  TfrmEditor* frmEditor = nullptr;
  // The search of the mail store (made with the store, shown by mnuSearch).
  TfrmSearch* frmSearch = nullptr;
  // The open packet's replies not yet sent (made when first asked for).
  TfrmQueuedReplies* frmQueuedReplies = nullptr;

  // The local loopback: the server inside the program and the port the terminal
  // works on, connected to it from start-up. The server listens on 127.0.0.1 only
  // and accepts no connection but this port's own.
  TTcpServer* LocalServer;
  TSocketPort* LocalClient;
  TServerSocket ClientSocket = 0;  // the server's side of the local port's connection

  std::unique_ptr<TUnZipper> UnZip;

  // The telnet connection to the BBS (terminal type "ansi") on its TCP client,
  // and the online control: the input mode, Dial and Hang Up.
  std::unique_ptr<TQtTcpClient> TelnetSocket;
  // A BBS of the directory reached over SSH: made for each such Dial.
  std::unique_ptr<TQtSshClient> SshSocket;
  // The connection under the telnet client: TelnetSocket or SshSocket.
  std::unique_ptr<TTcpClientSwitch> BbsConnection;
  std::unique_ptr<TTelnet> Telnet;
  std::unique_ptr<TOnlineControl> Online;

  // The file transfer on the local port: the ZModem receiver, its status window
  // and its history log ("TRANSFER.HIS" in the program's folder), and the
  // auto-download that hands the port to the receiver when the BBS sends "rz" CR.
  std::unique_ptr<TProtocol> Protocol;
  TProtocolStatus* ProtocolStatus1;
  std::unique_ptr<TProtocolLog> ProtocolLog1;
  std::unique_ptr<TAutoDownload> Download;

  // Shared state.
  // Who has the terminal and the keyboard, and which commands may run: every
  // command asks it, and the reader, the opener, the online control and the
  // auto-download tell it what they do.
  TMainModes Modes;
  std::string ProgramFolder;
  // The settings in force: a fresh object at every activation. Never null.
  std::unique_ptr<TConfiguration> Configuration;
  bool FirstActivationDone = false;
  // The reader's state (pager flags, the loaded packet) and commands.
  std::unique_ptr<TMessageReader> Reader;
  std::unique_ptr<TPacketOpener> Opener;
  // The reader's R key: answers a message in frmEditor (made with the dialogs).
  std::unique_ptr<TReplyComposer> Replies;
  // The mail store (tovrik.db in the user's data folder): every packet opened is
  // imported off this thread; read marks, the grid's "New" column, the reader's
  // unread, list and thread keys. Never null; it may hold no store.
  std::unique_ptr<TStoreLink> Store;

  // A packet to open after the first activation, as if chosen in the file chooser
  // (the program's command line).
  void OpenPacketAtStart(const std::string& Path);

  // The grid as rows of cells: row 0 is the header row, rows 1.. the data rows.
  QString GridCell(int Col, int Row) const;
  void SetGridCell(int Col, int Row, const QString& Text);
  int GridRowCount() const;  // header row included
  void SetGridRowCount(int Rows);

  void SetStatusText(int Panel, const QString& Text);
  QString StatusText(int Panel) const;

  // Event handlers.
  // Reloads the settings; when that fails: the message, the defaults and the
  // modal configuration dialog. On the first activation also the grid headers and
  // the reader state. Runs at every activation of the window.
  void FormActivate();
  // Empties the work directory when ClearWork is set, then ends the online work.
  // A running transfer has been cancelled and has ended before (closeEvent).
  void FormClose();
  // Shows the configuration dialog without blocking, centred on the window.
  void mnuConfigurationClick();
  // "Open QWK Packet". Refused while the reader shows a message (its pager waits)
  // or a download has the terminal's port.
  void OpenPacket();
  // "Pack &Replies": the open packet's reply file into BBSID.REP in the download
  // folder, reported in the status bar; a message box says why when nothing is
  // built. Refused while a message is shown.
  void mnuPackRepliesClick();
  // "&Upload File...": while connected and no transfer runs, the chooser of an
  // announced upload and the send, started by hand for a BBS whose receiver is
  // waiting. Refused while a message is shown or a transfer runs.
  void mnuUploadFileClick();
  // "Get &Mail": the open packet's queued replies sent and the new packet fetched
  // from the BBS's mail-run address (its entry in the dialing directory), then
  // opened; beside the window, with a progress dialog and Cancel.
  void mnuGetMailClick();
  // "Queued &Replies...": the open packet's replies not yet sent, to edit or delete.
  void mnuQueuedRepliesClick();
  // The mail run's progress dialog while one runs, else null.
  QWidget* MailRunProgress() const;
  // "&Capture to File...": asks for the file and captures what the terminal
  // receives into it, the status bar saying so; again: capture ends.
  void mnuCaptureClick();
  // "&Dialing Directory...": the directory of BBSes beside the settings; its
  // Connect dials the chosen BBS.
  void mnuDirectoryClick();
  // Dials a BBS of the directory (over telnet or SSH), as Dial does.
  void DialBbs(const TBbsEntry& Entry);
  // Rows of history the terminal keeps above its screen.
  static constexpr int kHistoryRows = 2000;
  void Dial();
  void HangUp();
  // "Back to &BBS": while connected, the terminal's keys go to the BBS again, with
  // no message (Escape at the reader's prompt does the same); offline a beep.
  void mnuBackToBbsClick();
  // "Open Last Unpacked QWK Packet": the packet LastPacket names, opened as if
  // chosen in the file chooser. Refused while a message is shown.
  void mnuOpenLastPacketClick();
  // Enables that entry while the packet is there (when the File menu opens).
  void UpdateOpenLastPacket();
  // "About": the program's name, version and what it does.
  void mnuAboutClick();
  // Opens the conference of the selected row. Refused while a message is shown.
  void confGridDblClick();
  // Closes the connection to the BBS, notifying it.
  void CloseOnline();
  // The local server's client connected: the greeting. Other events are ignored.
  void LocalServerStatus(TServerSocket Socket, TServerStatusType Event);
  // Bytes typed in the terminal (or sent by a transfer) reached the local server:
  // online they go to the BBS, otherwise to the pager or the reader's keys.
  void LocalServerReadLine(TServerSocket Socket, std::string_view Chunk);
  // The terminal's typed characters pass unchanged.
  void TerminalKeyPress(TCustomTerminal& Sender, uint8_t& Key);

 protected:
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  // The first show fits the window to a screen with less room than the design's
  // size: as large as the screen's available area allows (down to the minimum),
  // frame and all on the screen. A window manager's frame is known only once it
  // has placed the window: the first move after that fits again with it.
  void showEvent(QShowEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;

 private:
  class THost;
  // The directory's side of Dial (DirectoryCommand.cpp): unless a connection is
  // open or being made, the BBS to call (the one given, else the directory's
  // default, else none: BbsHost) and the connection under the telnet client.
  void PrepareDial(std::optional<TBbsEntry> Entry);
  // The BBS of the connection (the directory's), none for BbsHost.
  std::optional<TBbsEntry> Entry_;
  // The terminal's history (TerminalHistory.cpp): the rows kept, a scroll of the
  // view into them (negative: back), the screen shown again, and the keys and
  // wheel that do it (true: the event was the history's).
  void SetUpHistory();
  bool ScrollHistory(int rows);
  void ShowScreen();
  bool HistoryEvent(QEvent* event);
  class TOnlineLink;
  class TDownloadLink;
  class TSink;
  class TMeter;
  class TMailRunner;

  std::unique_ptr<TConfiguration> NewConfiguration() const;
  void CreateTerminal();
  // Places the components for the client area's size: the design's layout at the
  // design's size, the room beyond it for the terminal and the grid.
  void LayOutClientArea();
  // Status panels as wide as the longest texts they show in the window's font.
  void FitStatusPanels();
  void OpenLoopback();
  // True when the modes allow the command now; false, with a beep, otherwise.
  bool Permit(TCommand Command) const;
  // What a transition of the modes asks of the window.
  void ModeEffects(TModeEffects Effects);
  void DrainLoopback();
  TSubscription DrainWatch_;
  void CreateTransfer();
  // The upload's chooser: the download folder, the open packet's reply packet
  // selected while it holds the replies queued now; nothing when cancelled.
  std::optional<std::filesystem::path> ChooseUploadFile();
  // After an upload the receiver took whole: the open packet's reply file is put
  // aside as sent when the file held it, and a reply packet sent becomes
  // NAME.REP.SENT (never replacing a file); what to add to the status bar's text.
  std::string RepliesUploaded(const std::filesystem::path& file);
  // The store's part of the window (StoreCommands.cpp): made with the window,
  // its failure's box at the first activation, and the "New" column.
  void CreateStore();
  void ReportStoreAtStart();
  // The search dialog's chosen message: in the open packet the reader goes
  // there; in another packet that packet is opened (unpacked again) first; with
  // its packet file gone it is shown from the store.
  void OpenStoredMessage(int64_t Id);
  void FillNewColumn();
  TSubscriptions StoreFeed_;
  bool Activating_ = false;
  void FitToScreen();
  bool ShownOnce_ = false;
  bool FitPending_ = false;  // fitted with a guessed frame: again once the real one is known
  TSubscriptions ModeFeed_;
  std::string StartPacket_;
  // Greeting bytes sent to the terminal and not yet shown by it.
  size_t GreetingUnshown_ = 0;
  bool GreetingShown_ = false;
  // Opens the packet named on the command line once the window has been activated
  // and the greeting is on the screen, so that the greeting comes first.
  void OpenStartPacketWhenReady();
  std::unique_ptr<THost> Host_;
  std::unique_ptr<TOnlineLink> OnlineLink_;
  std::unique_ptr<TDownloadLink> DownloadLink_;
  std::unique_ptr<TSink> Sink_;
  std::unique_ptr<TMeter> MeterLink1;
  // "Get Mail" and its run (GetMailCommand.cpp, which alone knows the type).
  std::unique_ptr<TMailRunner, void (*)(TMailRunner*)> MailRunner_{nullptr, nullptr};
  void CreateMailRun();
  void CancelMailRun();
};

// A chooser filter in the form "Description|*.qwk;*.rep" as a Qt name filter whose
// patterns match the extension in any letter case.
QString NameFilterAnyCase(const std::string& Filter);
// The file a chooser's answer names: a name without an extension gets
// DefaultExt, and when no file of exactly that name exists, a file of the same
// name in another letter case in that folder is taken.
std::string ChosenFile(const std::string& Path, const std::string& DefaultExt);

// The packet file of the LastPacket setting (a packet's path without its
// extension): its ".QWK" file in any letter case, or none when there is none.
std::optional<std::string> LastPacketFile(const std::string& LastPacket);

// Start-up: the main window, then the configuration dialog and the message editor,
// all hidden. The dialogs belong to the main window.
std::unique_ptr<TfrmMain> CreateForms(const std::string& ProgramFolder);

}  // namespace tovrik
