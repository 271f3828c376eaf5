// tovrik-screenshot: pictures of the main window for the documentation, made
// without a display (run it with QT_QPA_PLATFORM=offscreen; scripts/screenshot.sh
// does). It starts the window in a scratch folder, waits for the local server's
// greeting and saves OUTDIR/main-window.png. Given BBS (the tests' BBS program,
// tovrik-test-bbs), it dials that BBS, starts a download of a large packet and,
// with the sender paused a third of the way, saves OUTDIR/download.png: the
// status window over the terminal. Then it opens PACKET as the command line
// would, double-clicks conference CONF, and saves OUTDIR/reading.png while its
// first message is on screen.
//
//   tovrik-screenshot OUTDIR PACKET CONF [BBS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "app/AutoDownload.h"
#include "app/qt/Application.h"
#include "app/qt/TovrikMain.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/SocketPort.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketOpener.h"
#include "telnet/TelnetClient.h"
#include "terminal/TerminalEmulator.h"
#include "transfer/qt/ProtocolStatus.h"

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

// The BBS for the download picture: tovrik-test-bbs sending one large packet.
class TPictureBbs {
 public:
  TPictureBbs(const QString& program, const fs::path& folder) : log_(folder / "bbs.log") {
    const fs::path packet = folder / "NIGHTOWL.QWK";
    std::ofstream out(packet, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    for (int i = 0; i < kPacketMiB; ++i) out << block;
    out.close();
    process_.start(program, {"--send", QString::fromStdString(packet.string()), "--sz-args", "-q", "--log",
                             QString::fromStdString(log_.string())});
    if (process_.waitForStarted(10000) && process_.waitForReadyRead(10000))
      port_ = process_.readLine().trimmed().toUShort();
  }
  ~TPictureBbs() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  static constexpr int kPacketMiB = 48;
  uint16_t Port() const { return port_; }
  // The sender's process, once the BBS has started it; 0 before.
  pid_t SenderPid() const {
    std::ifstream in(log_);
    const std::string started = "transfer started pid ";
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(started)) return static_cast<pid_t>(std::stol(line.substr(started.size())));
    return 0;
  }

 private:
  fs::path log_;
  QProcess process_;
  uint16_t port_ = 0;
};

// The window with the status window painted over it where it stands.
bool SaveWithStatus(TfrmMain& w, const QString& path) {
  QPixmap picture = w.grab();
  QWidget& status = *w.ProtocolStatus1;
  const QPixmap over = status.grab();
  QPainter painter(&picture);
  const QPoint at = w.mapFromGlobal(status.mapToGlobal(QPoint(0, 0)));
  painter.drawPixmap(at, over);
  painter.setPen(QPen(Qt::darkGray, 1));
  painter.drawRect(QRect(at, over.size()).adjusted(-1, -1, 0, 0));
  painter.end();
  if (picture.save(path, "PNG")) return true;
  std::cerr << "tovrik-screenshot: cannot write " << path.toStdString() << "\n";
  return false;
}

// Dials the BBS, starts its download and takes the picture a third of the way.
int DownloadPicture(TfrmMain& w, const TPictureBbs& bbs, const fs::path& downloads, const QString& path) {
  w.mnuDial->trigger();
  const auto atPrompt = [&] {
    const tovrik::TTerminalBuffer& b = w.Emulator->Buffer();
    return w.Telnet->Connected() && ScreenRow(w, b.CursorRow()) == "Your choice:";
  };
  if (!WaitFor(atPrompt)) return Fail("no menu from the BBS");
  w.LocalClient->WriteBlock("D", 1);
  const fs::path received = downloads / "NIGHTOWL.QWK";
  const uintmax_t third = (uintmax_t{TPictureBbs::kPacketMiB} << 20) / 3;
  std::error_code ec;
  pid_t sender = 0;
  if (!WaitFor([&] {
        sender = bbs.SenderPid();
        return sender && fs::file_size(received, ec) >= third && !ec;
      }))
    return Fail("the download did not start");
  kill(sender, SIGSTOP);
  // The status window shows the figures of its next refresh (twice a second).
  Settle();
  Settle();
  Settle();
  const bool ok = SaveWithStatus(w, path);
  kill(sender, SIGCONT);
  if (!WaitFor([&] { return !w.Download->Transferring(); })) return Fail("the download did not end");
  // Offline again, with the BBS's last words shown, before the next picture.
  if (!WaitFor(atPrompt)) return Fail("no menu after the download");
  w.mnuHangUp->trigger();
  if (!WaitFor([&] { return !w.Telnet->Connected(); })) return Fail("the BBS did not hang up");
  Settle();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  tovrik::TApplication app(argc, argv);
  const QStringList args = tovrik::TApplication::arguments().mid(1);
  if (args.size() != 3 && args.size() != 4) {
    std::cerr << "Usage: tovrik-screenshot OUTDIR PACKET CONF [BBS]\n";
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
  std::unique_ptr<TPictureBbs> bbs;
  if (args.size() == 4) {
    fs::create_directories(folder / "door");
    bbs = std::make_unique<TPictureBbs>(args[3], folder / "door");
    if (!bbs->Port()) return Fail("the BBS did not start");
  }
  std::ofstream(folder / "selvo.ini") << "[Paths]\nWorkPath=" << (folder / "work").string()
                                      << "\nDownloadPath=" << (folder / "downloads").string()
                                      << "\n[User]\nUserHandle=Reader\n[Modem]\nParity=N\n"
                                      << (bbs ? "BbsHost=127.0.0.1:" + std::to_string(bbs->Port()) + "\n" : "");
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
  if (bbs && DownloadPicture(*w, *bbs, folder / "downloads", outDir + "/download.png") != 0) return 1;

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
