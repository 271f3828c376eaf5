// The main window as the widget tests drive it: a program folder with its
// settings, scripted dialogs, the window shown and activated, its terminal's
// screen read back as text, bytes written to the local port as if typed, and
// packets zipped into the download folder.
#pragma once

#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/qt/TovrikMain.h"
#include "archive/UnZipper.h"
#include "archive/ZipArchive.h"
#include "platform/CodePage437.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/SocketPort.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketBuilder.h"
#include "support/StoredZip.h"
#include "support/TestSupport.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/qt/TerminalWindow.h"

namespace tovrik::test {

inline constexpr int kWaitMs = 10000;

// The one member of a reply packet, as the program's reader extracts it; it must
// be the only one and have that name.
inline std::string OnlyMember(const std::filesystem::path& rep, const std::string& name) {
  TZipArchive archive(rep.string());
  archive.LoadDirectory();
  EXPECT_EQ(archive.Count(), 1);
  EXPECT_EQ(archive.Item(0).StoredName(), name);
  TMemoryStream out;
  ExtractItemToStream(archive, archive.Item(0), out);
  return out.Text();
}

// Counts the status window's appearances and runs an action at each.
class TShowWatch final : public QObject {
 public:
  explicit TShowWatch(QWidget& window) { window.installEventFilter(this); }
  int Shown = 0;
  std::function<void()> AtShow;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      ++Shown;
      if (AtShow) QMetaObject::invokeMethod(this, AtShow, Qt::QueuedConnection);
    }
    return false;
  }
};

class TWindow {
 public:
  // Extra lines for selvo.ini's [Reading] section, e.g. "ViewAttr=1". Without
  // start, the window is made by Start.
  explicit TWindow(const std::string& reading = "", bool start = true) {
    // The mail store of this window's own: read marks of one test never reach
    // another.
    setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
    std::filesystem::create_directories(Work());
    std::filesystem::create_directories(Downloads());
    WriteFile(Dir / "selvo.ini", "[Paths]\nWorkPath=" + Work().string() + "\nDownloadPath=" + Downloads().string() +
                                     "\n[Reading]\nClearWork=0\n" + reading + "\n[Modem]\nParity=N\n");
    if (start) Start();
  }

  // Creates, shows and activates the window; startPacket as on the command line.
  void Start(const std::string& startPacket = "") {
    Main = CreateForms(Dir.path().string() + "/");
    if (!startPacket.empty()) Main->OpenPacketAtStart(startPacket);
    Main->show();
    Main->FormActivate();
    // Every chunk the local server receives, before the window handles it.
    TTcpServer& server = *Main->LocalServer;
    // Handled counts them once the window has taken them up (the window handles a
    // chunk after the read event, and a call queued behind its own runs after it
    // started, which for a pager key is after it was handled).
    server.OnReadLine = [this, dispatch = server.OnReadLine](TTcpServer& s, TServerSocket socket,
                                                             std::string_view chunk) {
      Received.emplace_back(chunk);
      dispatch(s, socket, chunk);
      QMetaObject::invokeMethod(Main.get(), [this] { ++Handled; }, Qt::QueuedConnection);
    };
    // Answers a pager or other wait from inside the event loop it runs.
    Responder.setInterval(5);
    QObject::connect(&Responder, &QTimer::timeout, [this] { Respond(); });
    Responder.start();
  }

  TempDir Dir;
  TScriptedDialogs Dialogs;
  std::unique_ptr<TfrmMain> Main;
  std::vector<std::string> Received;  // chunks that reached the local server
  size_t Handled = 0;

  std::filesystem::path Work() const { return Dir / "work"; }
  std::filesystem::path Downloads() const { return Dir / "downloads"; }
  TMessageReader& Reader() const { return *Main->Reader; }
  TVT100Emulator& Emulator() const { return *Main->Emulator; }

  // Screen row r (1-based) as UTF-8, trailing blanks removed.
  std::string Row(int r) const {
    const TTerminalBuffer& b = Emulator().Buffer();
    const uint8_t* chars = b.RowChars(r);
    std::string line;
    for (int col = 0; col < b.ColCount(); ++col) AppendUtf8(line, Cp437Glyph(chars[col * b.CharSize()]));
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }
  // Rows 1..count.
  std::vector<std::string> FirstRows(int count) const {
    std::vector<std::string> rows;
    for (int r = 1; r <= count; ++r) rows.push_back(Row(r));
    return rows;
  }
  std::vector<std::string> Screen() const { return FirstRows(Emulator().Buffer().RowCount()); }
  // The first screen row holding the text, 0 when none does.
  int RowWith(const std::string& text) const {
    for (int r = 1; r <= Emulator().Buffer().RowCount(); ++r)
      if (Row(r).find(text) != std::string::npos) return r;
    return 0;
  }
  // The text colour of a cell, 0x00BBGGRR.
  uint32_t ForeColor(int row, int col) const { return Emulator().Buffer().RowForeColors(row)[col - 1]; }

  // Runs events until the condition holds (false after kWaitMs).
  static bool WaitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kWaitMs); }
  bool WaitForRow(int r, const std::string& text) const {
    return WaitFor([&] { return Row(r) == text; });
  }
  bool WaitForGreeting() const { return WaitForRow(3, "Connected."); }

  // Bytes written to the local port, as the terminal writes typed keys.
  void Send(const std::string& bytes) const { Main->LocalClient->WriteBlock(bytes.data(), bytes.size()); }
  // The same, as one key press: waits until the local server has the chunk and
  // the window has handled it, so that the next key travels alone.
  bool Type(const std::string& bytes) {
    const size_t before = Received.size();
    Send(bytes);
    if (!WaitFor([&] { return Handled > before; })) return false;
    return Received[before] == bytes;
  }

  // When the condition holds, inside whatever event loop is running, the action
  // runs once; actions run in the order given.
  void When(std::function<bool()> condition, std::function<void()> action) {
    Steps.push_back({std::move(condition), std::move(action)});
  }
  // When the pager shows "--More--": the screen is kept, then the bytes are sent.
  void AtPager(const std::string& answer, std::vector<std::string>* screen = nullptr) {
    When([this] { return Reader().PagerWaiting() && RowWith("--More--") > 0; },
         [this, answer, screen] {
           if (screen) *screen = Screen();
           Send(answer);
         });
  }
  bool StepsDone() const { return Steps.empty(); }
  // When not empty, every pager wait is answered with these bytes, once the
  // terminal has shown all it was given; the screen each wait showed is kept.
  std::string AutoPager;
  std::vector<std::vector<std::string>> PagerScreens;
  // True when the terminal has interpreted every byte written to it.
  bool Settled() const { return Main->Terminal->ReceiveQueue().Count() == 0; }

  // The packet's files as a stored ZIP in the download folder; `change` may alter
  // the members first.
  std::filesystem::path Zip(const TestPacket& p, const std::string& fileName,
                            const std::function<void(std::vector<TZipMember>&)>& change = {}) const {
    TempDir stage;
    p.Write(stage.path());
    auto members = MembersOf(stage.path());
    if (change) change(members);
    const std::filesystem::path path = Downloads() / fileName;
    WriteFile(path, StoredZip(members));
    return path;
  }
  // "Open QWK Packet" from the tool bar, the chooser answering this path.
  void Open(const std::filesystem::path& packet) {
    Dialogs.FileAnswers.push_back(QString::fromStdString(packet.string()));
    Main->ToolButton1->click();
  }
  // Double-clicks the grid row (1-based data row) and waits for the prompt on
  // screen.
  // Fails naming what the window was doing when the list did not come.
  ::testing::AssertionResult OpenConference(int row) {
    Main->confGrid->setCurrentCell(row - 1, 0);
    Main->confGridDblClick();
    if (WaitFor([this] {
          return Main->Online->InputMode() == imReader && Settled() && Row(40).find("=Menu)") != std::string::npos;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "mode " << ModeName(Main->Modes.State()) << ", input mode "
                                         << Main->Online->InputMode() << ", row 40 \"" << Row(40) << "\"";
  }
  // The grid's data rows as "number|name|count".
  std::vector<std::string> GridRows() const {
    std::vector<std::string> rows;
    for (int r = 1; r < Main->GridRowCount(); ++r)
      rows.push_back((Main->GridCell(0, r) + "|" + Main->GridCell(1, r) + "|" + Main->GridCell(2, r)).toStdString());
    return rows;
  }
  std::vector<std::string> DownloadFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Downloads())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  struct TStep {
    std::function<bool()> Condition;
    std::function<void()> Action;
  };
  void Respond() {
    if (!AutoPager.empty() && Main && Reader().PagerWaiting() && Main->Online->InputMode() == imPager &&
        Handled >= answered_ && Settled()) {
      answered_ = Received.size() + 1;
      PagerScreens.push_back(Screen());
      Send(AutoPager);
      return;
    }
    if (Steps.empty() || !Steps.front().Condition()) return;
    auto action = std::move(Steps.front().Action);
    Steps.pop_front();
    action();
  }

  QTimer Responder;
  std::deque<TStep> Steps;
  size_t answered_ = 0;  // the automatic answer in flight is chunk number answered_
};

}  // namespace tovrik::test
