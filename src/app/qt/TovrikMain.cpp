#include "app/qt/TovrikMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>

#include "app/qt/ToolBarImages.h"
#include "app/qt/frmEditor.h"
#include "config/WorkDirectory.h"
#include "config/qt/uConfig.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/WindowFont.h"

namespace tovrik {

namespace {

constexpr int kClientWidth = 794;
constexpr int kClientHeight = 771;
constexpr int kStatusBarHeight = 23;
constexpr int kGridRowHeight = 17;

template <class T>
T* Place(T* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(name);
  widget->setGeometry(left, top, width, height);
  return widget;
}

QWidget* MakeTerminalPlaceholder(QWidget* parent) {
  auto* placeholder = new QWidget(parent);
  placeholder->setAutoFillBackground(true);
  QPalette palette = placeholder->palette();
  palette.setColor(QPalette::Window, Qt::black);
  placeholder->setPalette(palette);
  placeholder->setFocusPolicy(Qt::StrongFocus);
  return placeholder;
}

// Connects Signal of Sender to Handler, with escaping errors going to the error box.
template <class Sender, class Signal, class Handler>
void OnSignal(QObject* context, Sender* sender, Signal signal, Handler handler) {
  QObject::connect(sender, signal, context, [handler] { RunHandler(handler); });
}

}  // namespace

TfrmMain::TfrmMain(std::string programFolder)
    : ProgramFolder(std::move(programFolder)), Configuration(std::make_unique<TConfiguration>()) {
  setObjectName("frmMain");
  setWindowTitle("Tovrik");
  // A single fixed border with only the system menu and the close box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  ClientArea = new QWidget(this);
  ClientArea->setObjectName("ClientArea");
  ClientArea->setFixedSize(kClientWidth, kClientHeight);
  ClientArea->setFont(WindowFont());
  setCentralWidget(ClientArea);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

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
  mnuFile->addSeparator();
  mnuFile->addAction(FileExit1);
  mnuDial = menuBar()->addAction("&Dial");
  mnuDial->setObjectName("mnuDial");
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

  // Conference grid: one header row, no fixed column.
  confGrid = Place(new QTableWidget(ClientArea), "confGrid", 8, 36, 285, 125);
  confGrid->setColumnCount(3);
  confGrid->setRowCount(1);
  const int widths[] = {50, 146, 75};
  for (int col = 0; col < 3; ++col) {
    confGrid->setColumnWidth(col, widths[col]);
    confGrid->setHorizontalHeaderItem(col, new QTableWidgetItem);
  }
  confGrid->verticalHeader()->hide();
  confGrid->verticalHeader()->setMinimumSectionSize(1);
  confGrid->verticalHeader()->setDefaultSectionSize(kGridRowHeight);
  confGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  confGrid->horizontalHeader()->setMinimumSectionSize(1);
  confGrid->horizontalHeader()->setFixedHeight(kGridRowHeight);
  confGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  confGrid->horizontalHeader()->setHighlightSections(false);
  confGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  confGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  confGrid->setShowGrid(true);
  confGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  confGrid->setSelectionMode(QAbstractItemView::SingleSelection);

  Memo1 = Place(new QPlainTextEdit("Memo1", ClientArea), "Memo1", 316, 36, 337, 89);

  Terminal = nullptr;
  SetTerminal(MakeTerminalPlaceholder(ClientArea));

  Meter1 = Place(new QProgressBar(ClientArea), "Meter1", 464, 668, 205, 9);
  Meter1->setRange(0, 100);
  Meter1->setValue(0);
  Meter1->setTextVisible(false);
  Meter1->setStyleSheet("QProgressBar { border: 1px solid gray; background: palette(button); }"
                        " QProgressBar::chunk { background: navy; }");

  StatusBar = Place(new QStatusBar(ClientArea), "StatusBar", 0, kClientHeight - kStatusBarHeight, kClientWidth,
                    kStatusBarHeight);
  StatusBar->setSizeGripEnabled(false);
  const int panelWidths[] = {120, 150, 50};
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(StatusBar);
    StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    StatusPanels[i]->setFixedWidth(panelWidths[i]);
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar->addWidget(StatusPanels[i]);
  }

  // Handlers.
  OnSignal(this, ActionOpenPacket, &QAction::triggered, [this] { OpenPacket(); });
  OnSignal(this, FileExit1, &QAction::triggered, [this] { close(); });
  OnSignal(this, mnuDial, &QAction::triggered, [this] { Dial(); });
  OnSignal(this, mnuConfiguration, &QAction::triggered, [this] { mnuConfigurationClick(); });
  OnSignal(this, confGrid, &QTableWidget::doubleClicked, [this] { confGridDblClick(); });

  adjustSize();
  CenterOn(*this, nullptr);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::SetTerminal(QWidget* widget) {
  widget->setParent(ClientArea);
  widget->setObjectName("Terminal");
  widget->setGeometry(kTerminalLeft, kTerminalTop, kTerminalWidth, kTerminalHeight);
  QWidget* old = Terminal;
  Terminal = widget;
  widget->show();
  delete old;
}

QString TfrmMain::GridCell(int col, int row) const {
  const QTableWidgetItem* item = row == 0 ? confGrid->horizontalHeaderItem(col) : confGrid->item(row - 1, col);
  return item ? item->text() : QString();
}

void TfrmMain::SetGridCell(int col, int row, const QString& text) {
  if (row == 0) {
    confGrid->horizontalHeaderItem(col)->setText(text);
  } else if (QTableWidgetItem* item = confGrid->item(row - 1, col)) {
    item->setText(text);
  } else {
    confGrid->setItem(row - 1, col, new QTableWidgetItem(text));
  }
}

int TfrmMain::GridRowCount() const { return confGrid->rowCount() + 1; }

void TfrmMain::SetGridRowCount(int rows) { confGrid->setRowCount(rows > 1 ? rows - 1 : 0); }

void TfrmMain::SetStatusText(int panel, const QString& text) { StatusPanels[panel]->setText(text); }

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
    RzTriggerHandle = 0;
    PacketLoaded = false;
    InputMode = imIdle;
    PagerContinue = false;
    FirstActivationDone = true;
  }
  Terminal->setFocus();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  RunHandler([this] { FormClose(); });
  event->accept();
}

void TfrmMain::FormClose() {
  if (Configuration->ClearWork) {
    std::vector<std::string> failures = ClearWorkDirectory(Configuration->WorkPath);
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

void TfrmMain::mnuConfigurationClick() {
  CenterOn(*frmConfig, this);
  frmConfig->show();
  frmConfig->raise();
  frmConfig->activateWindow();
}

// Opening a packet, dialling and the reader come with their own parts of the
// program; until then these entries do nothing.
void TfrmMain::OpenPacket() {}

void TfrmMain::Dial() {}

void TfrmMain::confGridDblClick() {}

void TfrmMain::CloseOnline() {}

std::unique_ptr<TfrmMain> CreateForms(const std::string& programFolder) {
  auto main = std::make_unique<TfrmMain>(programFolder);
  TfrmMain* owner = main.get();
  main->frmConfig = new TfrmConfig(
      owner, [owner]() -> TConfiguration& { return *owner->Configuration; }, QString::fromStdString(programFolder));
  main->frmEditor = new TfrmEditor(owner);
  return main;
}

}  // namespace tovrik
