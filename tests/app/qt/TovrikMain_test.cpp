/*
 * Checks the main window without a person at the screen: its layout and texts, the first-run
 * dialog, loading of settings on activation, what closing deletes, the menu entries, the
 * terminal's set-up and the file chooser helpers. Each window test builds its own fixture, writes
 * a settings file if it needs one, and then activates the window, by calling FormActivate or by
 * showing it. Message boxes and modal dialogs are recorded in the fixture's dialogs and answered
 * there by queued handlers, so what a test expects to be answered must be queued before the call
 * that opens it.
 */
#include "app/qt/TovrikMain.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/AutoDownload.h"
#include "app/qt/frmEditor.h"
#include "config/DownloadFolder.h"
#include "config/qt/uConfig.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/SocketPort.h"
#include "qwk/MessageReader.h"
#include "support/TestSupport.h"
#include "telnet/TelnetClient.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/qt/TerminalWindow.h"

namespace fs = std::filesystem;
using tovrik::TfrmMain;
using tovrik::TScriptedDialogs;
using tovrik::test::TempDir;
using tovrik::test::WriteFile;

namespace {

const char kNotFound[] = "Configuration not found.  Please create.";

// The order of the members matters: main is initialised through Folder(), which reads dir, so dir
// must be declared before it. Destruction runs in reverse, so the window goes while the dialogs
// and its folder still exist.
struct Fixture {
  TempDir dir;
  TScriptedDialogs dialogs;
  std::unique_ptr<TfrmMain> main = tovrik::CreateForms(Folder());

  std::string Folder() const { return dir.path().string() + "/"; }
  // Replaces the whole settings file, so it has to run before the activation that is to load it.
  // Parity gets a real value because an empty one makes the load fail, as
  // BrokenSettingsFileAsksAgain shows.
  void WriteSettings(const std::string& work, bool clearWork) {
    WriteFile(dir / "selvo.ini", "[Paths]\nWorkPath=" + work + "\n[Reading]\nClearWork=" + (clearWork ? "1" : "0") +
                                     "\n[Modem]\nParity=N\n");
  }
};

// A separator is an action with no text, so it comes out as an empty string; that is the "" before
// "E&xit" in the File menu.
QStringList EntryTexts(const QList<QAction*>& actions) {
  QStringList texts;
  for (QAction* a : actions) texts << a->text();
  return texts;
}

TEST(MainWindow, Design) {
  Fixture f;
  TfrmMain& m = *f.main;
  EXPECT_EQ(m.windowTitle(), "Tovrik");
  EXPECT_EQ(m.ClientArea->size(), QSize(794, 771));
  EXPECT_EQ(m.ClientArea->minimumSize(), QSize(640, 560)) << "it shrinks to fit a small screen";
  EXPECT_TRUE(m.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_GT(m.maximumSize().width(), m.minimumSize().width()) << "resizable";

  // Positions are relative to ClientArea, as x, y, width, height. The status bar ends at 748 + 23
  // = 771, the full design height, and the terminal ends at 167 + 495 = 662, six pixels above the
  // meter. Moving one of them means checking its neighbours.
  struct Place {
    const char* name;
    QRect geometry;
  } places[] = {{"ToolBar1", {0, 0, 794, 33}},  {"confGrid", {8, 36, 285, 125}}, {"Memo1", {316, 36, 337, 89}},
                {"Terminal", {8, 167, 661, 495}}, {"Meter1", {464, 668, 205, 9}}, {"StatusBar", {0, 748, 794, 23}}};
  for (const Place& p : places) {
    auto* w = m.ClientArea->findChild<QWidget*>(p.name);
    // Must be an ASSERT, as the next line dereferences the pointer.
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->geometry(), p.geometry) << p.name;
  }

  EXPECT_EQ(EntryTexts(m.menuBar()->actions()),
            QStringList({"&File", "&Dial", "Hang &Up", "Back to &BBS", "&Configuration", "Help"}));
  EXPECT_EQ(EntryTexts(m.mnuFile->actions()),
            QStringList({"Open QWK Packet", "Open Last Unpacked QWK Packet", "&Search Messages...",
                         "Pack &Replies", "&Upload File...",
                         "Get &Mail", "Queued &Replies...", "&Dialing Directory...", "&Capture to File...", "",
                         "E&xit"}));
  EXPECT_EQ(EntryTexts(m.mnuHelp->actions()), QStringList{"About"});
  EXPECT_EQ(m.FileExit1->shortcut(), QKeySequence("Ctrl+X"));
  EXPECT_EQ(m.FileExit1->toolTip() + "|" + m.FileExit1->statusTip(), "Exit|Quits the application");
  EXPECT_EQ(m.ToolButton1->defaultAction(), m.ActionOpenPacket);
  EXPECT_EQ(m.ToolButton1->size(), QSize(32, 32));
  EXPECT_FALSE(m.ToolButton1->icon().isNull());

  EXPECT_EQ(m.confGrid->columnCount(), 4);
  // Row 0 holds the headings and is counted, so 2 means one row below them.
  EXPECT_EQ(m.GridRowCount(), 2);
  // Together 271 pixels, which leaves 14 of the grid's width of 285.
  const int widths[] = {50, 146, 45, 30};
  for (int col = 0; col < 4; ++col) EXPECT_EQ(m.confGrid->columnWidth(col), widths[col]);
  EXPECT_EQ(m.confGrid->rowHeight(0), 17);
  EXPECT_EQ(m.confGrid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  const int panels[] = {120, 150, 50};
  for (int i = 0; i < 3; ++i) EXPECT_GE(m.StatusPanels[i]->width(), panels[i]) << "or wider for its texts";

  // The dialogs exist from start-up, hidden.
  ASSERT_NE(m.frmConfig, nullptr);
  ASSERT_NE(m.frmEditor, nullptr);
  EXPECT_FALSE(m.frmConfig->isVisible());
  EXPECT_EQ(m.frmEditor->windowTitle(), "Tovrik - Message Editor");
}

TEST(MainWindow, FirstRunLoopsUntilASaveSucceeds) {
  Fixture f;
  TfrmMain& m = *f.main;
  tovrik::TfrmConfig& dialog = *m.frmConfig;
  const std::string work = (f.dir / "work").string();

  // The handler runs while the modal dialog is open inside FormActivate, which is why it is queued
  // first. It checks the defaults shown and then cancels.
  f.dialogs.ModalHandlers.push_back([&](QDialog&) {
    EXPECT_EQ(dialog.edtHandle->text(), "New User");
    EXPECT_EQ(dialog.edtRealName->text(), "New User");
    EXPECT_EQ(dialog.editWork->text(), "");
    EXPECT_EQ(dialog.editDownload->text(), "");
    dialog.btnCancel->click();
  });
  m.FormActivate();
  EXPECT_EQ(f.dialogs.Messages(), QStringList{kNotFound});
  // The dialog is the last call recorded, so the message box came before it.
  EXPECT_EQ(f.dialogs.Calls.back().Text, "frmConfig");
  // Cancelling writes nothing, and the file still being absent is what makes the next activation
  // ask again.
  EXPECT_FALSE(fs::exists(f.dir / "selvo.ini"));
  EXPECT_EQ(m.GridCell(0, 0) + "|" + m.GridCell(1, 0) + "|" + m.GridCell(2, 0), "Conf #|Conference Name|Total Msgs");
  EXPECT_EQ(m.Online->InputMode(), tovrik::imIdle);

  // Cancelled: the next activation asks again; this time the user saves.
  f.dialogs.ModalHandlers.push_back([&](QDialog&) {
    dialog.editWork->setText(QString::fromStdString(work));
    dialog.btnSave->click();
  });
  m.FormActivate();
  // The list runs on over both activations: one "not found" from each, then the box for the
  // successful save.
  EXPECT_EQ(f.dialogs.Messages(), QStringList({kNotFound, kNotFound, "Saved!"}));
  EXPECT_EQ(m.Configuration->WorkPath, work) << "as typed until the next load";

  // Saved: later activations load silently, with the path normalised, and keep the
  // one-time state.
  m.SetGridCell(1, 0, "changed");
  // Armed by hand so there is a handle to compare. It must be nonzero, or the comparison after the
  // activation could pass with no trigger at all.
  m.Download->ArmDownloadTrigger();
  const uint16_t trigger = m.Download->RzTriggerHandle();
  ASSERT_NE(trigger, 0);
  const size_t calls = f.dialogs.Calls.size();
  m.FormActivate();
  EXPECT_EQ(f.dialogs.Calls.size(), calls);
  EXPECT_EQ(m.Configuration->WorkPath, work + "/");
  EXPECT_EQ(m.Configuration->UserHandle, "New User");
  EXPECT_EQ(m.GridCell(1, 0), "changed");
  EXPECT_EQ(m.Download->RzTriggerHandle(), trigger);
}

// An empty Parity makes the load throw. The error is shown first, then the same question as for an
// absent file, and the configuration is left with its defaults.
TEST(MainWindow, BrokenSettingsFileAsksAgain) {
  Fixture f;
  WriteFile(f.dir / "selvo.ini", "[Modem]\nParity=\n");
  f.main->FormActivate();
  QStringList messages = f.dialogs.Messages();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_TRUE(messages[0].startsWith("Exception: "));
  EXPECT_EQ(messages[1], kNotFound);
  EXPECT_EQ(f.main->Configuration->UserHandle, "New User") << "defaults";
}

TEST(MainWindow, ActivationReloadsTheSettings) {
  Fixture f;
  f.WriteSettings("/first", false);
  f.main->show();
  f.main->activateWindow();
  // FormActivate is not called here: the window's own activation has to trigger the load. That
  // arrives through the event loop, so the value is polled for instead of checked at once.
  QTRY_COMPARE(QString::fromStdString(f.main->Configuration->WorkPath), QString("/first/"));
  EXPECT_TRUE(f.dialogs.Calls.empty());
}

// Only plain files directly in the work folder are deleted. Subfolders with their contents, links,
// and the files the links point to all stay.
TEST(MainWindow, ClosingClearsTheWorkDirectory) {
  for (const char* how : {"E&xit", "Ctrl+X", "close box"}) {
    SCOPED_TRACE(how);
    // A new fixture on each pass, since the previous one's window is closed and its work folder
    // cleared.
    Fixture f;
    TempDir outside;
    fs::path work = f.dir / "work";
    fs::create_directories(work / "PACKET");
    WriteFile(work / "REPLY.MSG", "r");
    WriteFile(work / "PACKET/CONTROL.DAT", "c");
    WriteFile(outside / "keep", "k");
    fs::create_symlink(outside / "keep", work / "link");
    f.WriteSettings(work.string(), true);
    TfrmMain& m = *f.main;
    m.show();
    m.FormActivate();
    // Makes sure the setting was loaded; otherwise files left behind would look like a fault in
    // the closing code.
    ASSERT_TRUE(m.Configuration->ClearWork);

    if (std::string(how) == "E&xit") {
      m.FileExit1->trigger();
    } else if (std::string(how) == "Ctrl+X") {
      m.activateWindow();
      // Shortcuts work only in the active window, so the key must wait for this.
      ASSERT_TRUE(QTest::qWaitForWindowActive(&m));
      // Sent to the terminal, not the window, to show that the shortcut still works when the key
      // goes to the terminal.
      QTest::keyClick(m.Terminal, Qt::Key_X, Qt::ControlModifier);
    } else {
      m.close();
    }
    EXPECT_FALSE(m.isVisible());
    EXPECT_FALSE(fs::exists(work / "REPLY.MSG"));
    EXPECT_TRUE(fs::exists(work / "PACKET/CONTROL.DAT"));
    EXPECT_TRUE(fs::is_symlink(work / "link"));
    EXPECT_TRUE(fs::exists(outside / "keep"));
  }
}

TEST(MainWindow, ClosingWithoutClearWorkKeepsFiles) {
  Fixture f;
  fs::create_directories(f.dir / "work");
  WriteFile(f.dir / "work/REPLY.MSG", "r");
  f.WriteSettings((f.dir / "work").string(), false);
  f.main->FormActivate();
  f.main->close();
  EXPECT_TRUE(fs::exists(f.dir / "work/REPLY.MSG"));
}

TEST(MainWindow, MenuEntries) {
  Fixture f;
  f.WriteSettings("/w", false);
  TfrmMain& m = *f.main;
  m.show();
  m.FormActivate();
  // With no packet unpacked and no connection, both entries must do nothing: no box, and the
  // window stays open.
  for (QAction* idle : {m.mnuOpenLastPacket, m.mnuHangUp}) idle->trigger();
  EXPECT_TRUE(f.dialogs.Calls.empty());
  EXPECT_TRUE(m.isVisible());

  // Dial without a BBS address says where to set it, and connects nowhere.
  m.mnuDial->trigger();
  EXPECT_EQ(f.dialogs.Messages(),
            QStringList{"No BBS address is set. Enter it on the \"Connection\" page of the configuration."});
  EXPECT_FALSE(m.Telnet->Connecting() || m.Telnet->Connected());
  EXPECT_EQ(m.Online->InputMode(), tovrik::imIdle);
  f.dialogs.Calls.clear();

  // "Open QWK Packet" shows the chooser in the download folder; cancelled, nothing.
  m.ActionOpenPacket->trigger();
  ASSERT_EQ(f.dialogs.Calls.size(), 1u);
  EXPECT_EQ(f.dialogs.Calls[0].Kind, TScriptedDialogs::TKind::OpenFile);
  // Worked out with the same function and environment variables, because the folder depends on the
  // machine running the test.
  EXPECT_EQ(f.dialogs.Calls[0].Start,
            QString::fromStdString(tovrik::ResolveDownloadFolder(m.Configuration->DownloadPath,
                                                                 std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                                       .string()));
  EXPECT_EQ(m.windowTitle(), "Tovrik");
  f.dialogs.Calls.clear();

  m.mnuConfiguration->trigger();
  EXPECT_TRUE(m.frmConfig->isVisible()) << "shown without blocking";
  EXPECT_TRUE(f.dialogs.Calls.empty()) << "not modal";
  // Written as "/w" and loaded by FormActivate, which adds the closing slash.
  EXPECT_EQ(m.frmConfig->editWork->text(), "/w/");
  m.frmConfig->btnCancel->click();
  EXPECT_FALSE(m.frmConfig->isVisible());
}

TEST(MainWindow, TerminalSettings) {
  Fixture f;
  const tovrik::TTerminal& t = *f.main->Terminal;
  EXPECT_EQ(t.parentWidget(), f.main->ClientArea);
  EXPECT_EQ(t.Rows(), 40);
  EXPECT_EQ(t.Columns(), 80);
  EXPECT_FALSE(t.Scrollback());
  EXPECT_EQ(t.Color(), tovrik::kTerminalBlack);
  EXPECT_EQ(t.FontColor(), tovrik::kTerminalSilver);
  EXPECT_EQ(t.CaptureFile(), "TERMINAL.CAP");
  EXPECT_EQ(t.Capture(), tovrik::cmOff);
  EXPECT_TRUE(t.Active());
  ASSERT_EQ(t.Emulator(), f.main->Emulator.get());
  EXPECT_EQ(f.main->Emulator->Answerback, "Selvo");
  EXPECT_TRUE(f.main->Emulator->DisplayUpperASCII);
  ASSERT_NE(t.ComPortInterface(), nullptr);
  // The cast to the base class lets both pointers be compared as the same type.
  EXPECT_EQ(t.ComPortInterface(), static_cast<tovrik::TComPort*>(f.main->LocalClient));
  uint8_t key = 'x';
  f.main->TerminalKeyPress(*f.main->Terminal, key);
  // An ordinary key must come out of the handler unchanged.
  EXPECT_EQ(key, 'x');
}

TEST(MainWindow, ChooserFilterAndChosenName) {
  // The part before the bar becomes the label, each letter of the pattern becomes a pair of both
  // cases, and a semicolon between patterns becomes a space.
  EXPECT_EQ(tovrik::NameFilterAnyCase("QWK Message Packets|*.qwk"), "QWK Message Packets (*.[qQ][wW][kK])");
  EXPECT_EQ(tovrik::NameFilterAnyCase("Two|*.qwk;*.rep"), "Two (*.[qQ][wW][kK] *.[rR][eE][pP])");
  // The pattern as the file chooser matches it.
  const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression("*.[qQ][wW][kK]"));
  for (const char* name : {"a.qwk", "a.QWK", "a.Qwk"}) EXPECT_TRUE(pattern.match(name).hasMatch()) << name;
  EXPECT_FALSE(pattern.match("a.zip").hasMatch());

  TempDir dir;
  WriteFile(dir / "mybbs.qwk", "q");
  WriteFile(dir / "exact.QWK", "e");
  const std::string d = dir.path().string() + "/";
  struct Case {
    std::string typed, chosen;
  } cases[] = {{"mybbs", "mybbs.qwk"},         // no extension: QWK, found in another case
               {"MYBBS.QWK", "mybbs.qwk"},     // letter case of the typed name
               {"exact", "exact.QWK"},         // no extension, exact
               {"exact.QWK", "exact.QWK"},     // as typed
               {"gone.qwk", "gone.qwk"},       // missing: as typed, for the opener to report
               {"gone", "gone.QWK"}};
  // The extension is added first if there is none, then the name is looked up regardless of case:
  // "mybbs" becomes "mybbs.QWK" and is found as "mybbs.qwk". With no match, the name comes back
  // with only the extension added, as "gone.QWK".
  for (const Case& c : cases) EXPECT_EQ(tovrik::ChosenFile(d + c.typed, "QWK"), d + c.chosen) << c.typed;
}

}  // namespace
