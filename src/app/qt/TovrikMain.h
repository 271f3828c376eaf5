// The main window: conference grid, terminal, menu, tool bar and status bar, and
// the state the reader and the online work share.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <string>

#include "config/uConfiguration.h"
#include "qwk/ReaderHost.h"  // TInputMode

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

class TfrmConfig;
class TfrmEditor;

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // Folder: "the program's folder" (with its trailing "/"), where "selvo.ini" lives.
  explicit TfrmMain(std::string ProgramFolder);
  ~TfrmMain() override;

  // Where the terminal window sits in the client area.
  static constexpr int kTerminalLeft = 8, kTerminalTop = 167, kTerminalWidth = 661, kTerminalHeight = 495;

  // Components, named as in the window's design. All belong to the window.
  QWidget* ClientArea;  // 794 x 771, everything below the menu
  QToolBar* ToolBar1;
  QToolButton* ToolButton1;
  QTableWidget* confGrid;
  QPlainTextEdit* Memo1;
  // The terminal window; a plain black placeholder until SetTerminal installs one.
  QWidget* Terminal;
  QProgressBar* Meter1;
  QStatusBar* StatusBar;
  QLabel* StatusPanels[3];

  QMenu* mnuFile;
  QAction* mnuOpenLastPacket;  // shown, does nothing
  QAction* mnuDial;
  QAction* mnuConfiguration;
  QMenu* mnuHelp;
  QAction* mnuAbout;  // shown, does nothing

  QAction* ActionOpenPacket;
  QAction* FileExit1;
  // The standard "&Open..." action (Ctrl+O). Nothing would handle its choice, so
  // the window does not offer it: no menu entry and no active shortcut.
  QAction* FileOpen1;

  // The dialogs, created after the main window at start-up (CreateForms).
  TfrmConfig* frmConfig = nullptr;
  TfrmEditor* frmEditor = nullptr;

  // Shared state.
  std::string ProgramFolder;
  // The settings in force: a fresh object at every activation. Never null.
  std::unique_ptr<TConfiguration> Configuration;
  bool FirstActivationDone = false;
  uint16_t InputMode = imIdle;
  uint16_t RzTriggerHandle = 0;  // 0: no ZModem start trigger registered
  bool PacketLoaded = false;
  bool PagerContinue = false;

  // Puts Widget in the terminal's place (objectName "Terminal") and deletes the one
  // there before. The window takes ownership.
  void SetTerminal(QWidget* Widget);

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
  void FormClose();
  // Shows the configuration dialog without blocking, centred on the window.
  void mnuConfigurationClick();
  void OpenPacket();
  void Dial();
  void confGridDblClick();
  // Closes the connection to the BBS.
  void CloseOnline();

 protected:
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  std::unique_ptr<TConfiguration> NewConfiguration() const;

  bool Activating_ = false;
};

// Start-up: the main window, then the configuration dialog and the message editor,
// all hidden. The dialogs belong to the main window.
std::unique_ptr<TfrmMain> CreateForms(const std::string& ProgramFolder);

}  // namespace tovrik
