// tovrik-screenshot: pictures of the main window for the documentation, made
// without a display (run it with QT_QPA_PLATFORM=offscreen; scripts/screenshot.sh
// does). It starts the window in a scratch folder, waits for the local server's
// greeting and saves OUTDIR/main-window.png; then it opens PACKET as the command
// line would, double-clicks conference CONF, and saves OUTDIR/reading.png while
// its first message is on screen.
//
//   tovrik-screenshot OUTDIR PACKET CONF
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "app/qt/Application.h"
#include "app/qt/TovrikMain.h"
#include "platform/qt/Dialogs.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketOpener.h"
#include "terminal/TerminalEmulator.h"

namespace {

namespace fs = std::filesystem;
using tovrik::TfrmMain;

// Runs events until the condition holds; false after 20 s.
bool WaitFor(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets the terminal take what is queued for it and paint.
void Settle() {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string ScreenRow(const TfrmMain& w, int row) {
  const tovrik::TTerminalBuffer& b = w.Emulator->Buffer();
  std::string text;
  for (int col = 0; col < b.ColCount(); ++col) text += static_cast<char>(b.RowChars(row)[col * b.CharSize()]);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool Save(TfrmMain& w, const QString& path) {
  if (w.grab().save(path, "PNG")) return true;
  std::cerr << "tovrik-screenshot: cannot write " << path.toStdString() << "\n";
  return false;
}

int Fail(const std::string& what) {
  std::cerr << "tovrik-screenshot: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  tovrik::TApplication app(argc, argv);
  const QStringList args = tovrik::TApplication::arguments().mid(1);
  if (args.size() != 3) {
    std::cerr << "Usage: tovrik-screenshot OUTDIR PACKET CONF\n";
    return 2;
  }
  const QString outDir = args[0];
  const fs::path packet = args[1].toStdString();
  const QString conference = args[2];
  if (!QDir().mkpath(outDir)) return Fail("cannot create " + outDir.toStdString());

  // A scratch program folder with settings, so that the window starts without
  // its first-run dialog, and a download folder holding a copy of the packet.
  QTemporaryDir scratch;
  if (!scratch.isValid()) return Fail("no temporary folder");
  const fs::path folder = scratch.path().toStdString();
  fs::create_directories(folder / "work");
  fs::create_directories(folder / "downloads");
  std::ofstream(folder / "selvo.ini") << "[Paths]\nWorkPath=" << (folder / "work").string()
                                      << "\nDownloadPath=" << (folder / "downloads").string()
                                      << "\n[User]\nUserHandle=Reader\n[Modem]\nParity=N\n";
  const fs::path copy = folder / "downloads" / packet.filename();
  std::error_code ec;
  fs::copy_file(packet, copy, ec);
  if (ec) return Fail("cannot copy " + packet.string() + ": " + ec.message());
  // Message boxes would wait for a click: answer them at once and report them.
  tovrik::TScriptedDialogs dialogs;

  std::unique_ptr<TfrmMain> w = tovrik::CreateForms(folder.string() + "/");
  w->show();
  w->FormActivate();
  if (!WaitFor([&] { return ScreenRow(*w, 3) == "Connected."; })) return Fail("no greeting on screen");
  Settle();
  if (!Save(*w, outDir + "/main-window.png")) return 1;

  w->Opener->OpenPacketFile(copy.string());
  if (!w->Reader->PacketLoaded) return Fail("the packet did not open");
  int row = 0;
  for (int r = 1; r < w->GridRowCount() && !row; ++r)
    if (w->GridCell(0, r) == conference) row = r;
  if (!row) return Fail("no conference " + conference.toStdString() + " in the packet");
  Settle();

  // The first message may stop at its pager: the picture is taken from inside
  // that wait, then the window is closed, which ends it.
  bool saved = false, ok = false;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (saved || !(w->Reader->PagerWaiting() || w->Online->InputMode() == tovrik::imReader)) return;
    saved = true;
    Settle();
    ok = Save(*w, outDir + "/reading.png");
    w->close();
  });
  poll.start();
  w->confGrid->setCurrentCell(row - 1, 0);
  w->confGridDblClick();
  if (!WaitFor([&] { return saved; })) return Fail("the message did not show");
  for (const QString& text : dialogs.Messages()) std::cerr << "box: " << text.toStdString() << "\n";
  return ok ? 0 : 1;
}
