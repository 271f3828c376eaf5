// Online work in the main window against a small BBS of the test's own on
// 127.0.0.1: Dial, the BBS's screen through the telnet client and the loopback,
// keys typed in the terminal reaching the BBS, the reader taking the keyboard,
// the end of a connection from either side, and the failures of Dial.
#include <QAction>
#include <QMenu>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/qt/WindowTestSupport.h"
#include "platform/qt/TcpClient.h"
#include "support/LoopbackPorts.h"
#include "support/QueuedMarker.h"
#include "telnet/TelnetClient.h"
#include "terminal/qt/TerminalWindow.h"

namespace tovrik {
namespace {

using test::TWindow;

// A BBS for one caller at a time. It asks for the terminal type, offers to echo
// and to suppress go-ahead, asks for the type once offered, and draws its screen
// once told. What the caller sends is kept as data (IAC IAC read as 255) and as
// commands ("WILL 24", "SB 24 0ansi").
class TTestBbs {
 public:
  // Box drawing in yellow on blue, a 255 between A and B (sent as IAC IAC), a prompt.
  static inline const std::string kScreen =
      "\x1b[2J\x1b[H\x1b[33;44m\xc9\xcd\xcd\xcd\xbb\x1b[0m\r\n"
      "A\xff\xff" "B\r\n"
      "\x1b[33;44m\xc8\xcd\xcd\xcd\xbc\x1b[0m\r\n"
      "Enter your name: ";

  TTestBbs() {
    listener_.setProxy(QNetworkProxy::NoProxy);
    EXPECT_TRUE(listener_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&listener_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = listener_.nextPendingConnection()) Accept(s);
    });
  }
  uint16_t Port() const { return listener_.serverPort(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }

  void Send(const std::string& bytes) { caller_->write(bytes.data(), static_cast<qint64>(bytes.size())); }
  void HangUp() { caller_->disconnectFromHost(); }

  int Calls = 0;
  bool CallerGone = false;
  std::string Data;
  std::vector<std::string> Commands;

 private:
  void Accept(QTcpSocket* socket) {
    ++Calls;
    CallerGone = false;
    Data.clear();
    Commands.clear();
    pending_.clear();
    caller_ = socket;
    QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
      const QByteArray bytes = socket->readAll();
      pending_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
      Parse();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, [this, socket] {
      if (socket == caller_) CallerGone = true;
    });
    Send("\xff\xfd\x18\xff\xfb\x01\xff\xfb\x03");  // DO TERMINAL-TYPE, WILL ECHO, WILL SUPPRESS-GO-AHEAD
  }
  void Parse() {
    static const char* verbs[] = {"WILL", "WONT", "DO", "DONT"};
    while (!pending_.empty()) {
      if (static_cast<uint8_t>(pending_[0]) != 255) {
        Data += pending_[0];
        pending_.erase(0, 1);
        continue;
      }
      if (pending_.size() < 2) return;
      const auto verb = static_cast<uint8_t>(pending_[1]);
      if (verb == 255) {
        Data += '\xff';
        pending_.erase(0, 2);
      } else if (verb >= 251 && verb <= 254) {
        if (pending_.size() < 3) return;
        const auto option = static_cast<uint8_t>(pending_[2]);
        const std::string command = std::string(verbs[verb - 251]) + " " + std::to_string(option);
        Commands.push_back(command);
        pending_.erase(0, 3);
        if (command == "WILL 24") Send("\xff\xfa\x18\x01\xff\xf0");  // SB TERMINAL-TYPE SEND SE
      } else if (verb == 250) {
        const size_t end = pending_.find("\xff\xf0");
        if (end == std::string::npos) return;
        std::string sb = "SB";
        for (size_t i = 2; i < end; ++i) {
          const auto b = static_cast<uint8_t>(pending_[i]);
          sb += b >= 'a' && b <= 'z' ? std::string(1, pending_[i]) : " " + std::to_string(b);
        }
        Commands.push_back(sb);
        pending_.erase(0, end + 2);
        if (sb.starts_with("SB 24 0")) Send(kScreen);
      } else {
        pending_.erase(0, 2);
      }
    }
  }

  QTcpServer listener_;
  QTcpSocket* caller_ = nullptr;
  std::string pending_;
};

// The window with the BBS's address on the "Connection" page.
struct TOnlineWindow : TWindow {
  explicit TOnlineWindow(const std::string& address) : TWindow("", false) {
    std::ofstream(Dir / "selvo.ini", std::ios::app) << "BbsHost=" << address << "\n";
    Start();
    EXPECT_TRUE(WaitForGreeting());
  }
  TTerminal& Terminal() const { return *Main->Terminal; }
  bool Dial() {
    Main->mnuDial->trigger();
    return WaitFor([this] { return Main->Telnet->Connected(); });
  }
  // The screen row holding the text, after waiting for it.
  int WaitForText(const std::string& text) const {
    WaitFor([&] { return RowWith(text) > 0; });
    return RowWith(text);
  }
};

TEST(OnlineWindow, DialShowsTheBbsAndTypedKeysReachIt) {
  TTestBbs bbs;
  TOnlineWindow w(bbs.Address());
  w.Main->mnuDial->trigger();
  EXPECT_EQ(w.Main->StatusText(TfrmMain::kConnectionPanel).toStdString(), "Connecting to " + bbs.Address() + "...");
  EXPECT_EQ(w.Main->Online->InputMode(), imOnline);
  ASSERT_TRUE(w.WaitFor([&] { return w.Row(4) == "Enter your name:"; })) << w.Row(1);
  EXPECT_EQ(w.Main->StatusText(TfrmMain::kConnectionPanel).toStdString(), "Online: " + bbs.Address());

  // The screen: code page 437 box drawing in yellow on blue, one 255 as one
  // character between A and B.
  EXPECT_EQ(w.FirstRows(3), (std::vector<std::string>{"╔═══╗", "A\u00a0B", "╚═══╝"}));
  EXPECT_EQ(w.ForeColor(1, 1), kVT100Colors[3]);
  EXPECT_EQ(w.Emulator().Buffer().RowBackColors(3)[4], kVT100Colors[4]);
  EXPECT_EQ(w.ForeColor(2, 1), kTerminalSilver);
  // What was negotiated: binary asked for first, then every request answered,
  // the terminal type as "ansi".
  EXPECT_EQ(bbs.Commands, (std::vector<std::string>{"DO 0", "WILL 24", "DO 1", "DONT 3", "SB 24 0ansi"}));
  EXPECT_EQ(bbs.Data, "");

  // Keys: each as the terminal's port produces it, a 255 doubled on the wire.
  struct Key {
    std::function<void()> Press;
    std::string Data;
  } keys[] = {
      {[&] { QTest::keyClicks(&w.Terminal(), "Joe"); }, "Joe"},
      {[&] { QTest::keyClick(&w.Terminal(), Qt::Key_Return); }, "\r"},
      {[&] { QTest::keyClick(&w.Terminal(), Qt::Key_Up); }, "\x1b[A"},
      {[&] { QTest::keyClick(&w.Terminal(), Qt::Key_Left); }, "\x1b[D"},
      {[&] { QTest::keyClicks(&w.Terminal(), QString(QChar(0xA0))); }, "\xff"},
  };
  for (const Key& key : keys) {
    const std::string before = bbs.Data;
    key.Press();
    ASSERT_TRUE(w.WaitFor([&] { return bbs.Data.size() >= before.size() + key.Data.size(); })) << key.Data;
    EXPECT_EQ(bbs.Data.substr(before.size()), key.Data);
  }
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
}

// A BBS that sends faster than the terminal shows (on a thread of its own, as
// fast as the system takes the bytes) while the terminal takes nothing: the
// loopback holds a bounded amount for the local port and the telnet client
// reads the BBS no further; once the terminal takes the port again, every line
// reaches the screen.
TEST(OnlineWindow, AFloodWaitsAtTheBbsNotInTheLoopback) {
  uint16_t port = 0;
  const int listener = test::BoundLoopbackSocket(port);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string flood;
  for (int i = 0; flood.size() < (size_t{16} << 20); ++i) flood += "\r\nline " + std::to_string(i) + std::string(60, '.');
  flood += "\r\nEND OF THE FLOOD";
  std::thread bbs([&] {
    const int caller = accept(listener, nullptr, nullptr);
    for (size_t off = 0; caller >= 0 && off < flood.size();) {
      const ssize_t n = send(caller, flood.data() + off, flood.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (caller < 0) return;
    // Closed only once the window has closed too: what it sent stays unread
    // otherwise, and the close would become a reset that discards the flood.
    shutdown(caller, SHUT_WR);
    char sink[4096];
    while (recv(caller, sink, sizeof sink, 0) > 0) {
    }
    close(caller);
  });
  TOnlineWindow w("127.0.0.1:" + std::to_string(port));
  // What the loopback holds after each batch from the BBS has gone into it.
  size_t most = 0;
  const TSubscription afterEachBatch = w.Main->Telnet->OnDataAvailable.Subscribe(
      [&](TTelnet&, std::string_view) { most = std::max(most, w.Main->LocalServer->PendingOutput(w.Main->ClientSocket)); });
  w.Terminal().SetActive(false);
  w.Main->mnuDial->trigger();
  const bool held = w.WaitFor([&] { return w.Main->Telnet->InputHeld(); });
  EXPECT_LE(most, size_t{512} << 10) << "bytes held in the loopback";
  w.Terminal().SetActive(true);
  // The terminal's pace is slow in a sanitizer build: a longer wait than the others.
  const bool shown = QTest::qWaitFor([&] { return w.RowWith("END OF THE FLOOD") > 0; }, 120000);
  // A BBS thread still waiting for a caller or for room is let go.
  if (!shown) w.Main->Telnet->DisconnectFromHost(false);
  shutdown(listener, SHUT_RDWR);
  bbs.join();
  close(listener);
  EXPECT_TRUE(held);
  EXPECT_TRUE(shown);
  EXPECT_LE(most, size_t{512} << 10) << "bytes held in the loopback";
}

TEST(OnlineWindow, AConferenceOpenedOnlineTakesTheKeyboardUntilDial) {
  TTestBbs bbs;
  TOnlineWindow w(bbs.Address());
  ASSERT_TRUE(w.Dial());
  ASSERT_TRUE(w.WaitForText("Enter your name:"));
  test::TestPacket p;
  p.Conferences = {{"1", "General", {test::TestMessage{}, test::TestMessage{}}}};
  w.Open(w.Zip(p, "bbs.qwk"));
  ASSERT_TRUE(w.WaitForText("Conferences have messages."));
  ASSERT_TRUE(w.OpenConference(1));
  EXPECT_EQ(w.Main->Online->InputMode(), imReader);

  // The reader's keys do not reach the BBS.
  ASSERT_TRUE(w.Type("n"));
  ASSERT_TRUE(w.WaitFor([&] { return w.Row(40).find("(2 of 2)") != std::string::npos; })) << w.Row(40);
  EXPECT_EQ(bbs.Data, "");

  // Dial gives the keyboard back, the telnet client reporting that it is connected.
  w.Main->mnuDial->trigger();
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{QString::fromStdString("Already connected to " + bbs.Address() + ".")});
  EXPECT_EQ(w.Main->Online->InputMode(), imOnline);
  ASSERT_TRUE(w.Type("x"));
  ASSERT_TRUE(w.WaitFor([&] { return bbs.Data == "x"; })) << bbs.Data;
}

// "Back to BBS" and Escape at the reader's prompt give the keyboard to the BBS
// with no box; offline Escape gives it to the conference grid, and a menu
// closed with Escape gives it back to the terminal.
TEST(OnlineWindow, BackToTheBbsWithNoBox) {
  TTestBbs bbs;
  TOnlineWindow w(bbs.Address());
  test::TestPacket p;
  p.Conferences = {{"1", "General", {test::TestMessage{}, test::TestMessage{}}}};
  w.Open(w.Zip(p, "bbs.qwk"));
  ASSERT_TRUE(w.WaitForText("Conferences have messages."));

  // Offline: the entry beeps and changes nothing; Escape at the prompt moves
  // the keyboard to the grid.
  ASSERT_TRUE(w.OpenConference(1));
  w.Main->mnuBackToBbs->trigger();
  EXPECT_EQ(w.Main->Online->InputMode(), imReader);
  ASSERT_TRUE(w.Type("\x1b"));
  EXPECT_TRUE(w.WaitFor([&] { return w.Main->focusWidget() == w.Main->confGrid; }));
  EXPECT_EQ(w.Main->Online->InputMode(), imReader);

  // A menu closed with Escape: the terminal has the keyboard again.
  w.Main->mnuFile->popup(w.Main->mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(w.WaitFor([&] { return w.Main->mnuFile->isVisible(); }));
  QTest::keyClick(w.Main->mnuFile, Qt::Key_Escape);
  EXPECT_TRUE(w.WaitFor([&] { return !w.Main->mnuFile->isVisible() && w.Main->focusWidget() == w.Main->Terminal; }));

  ASSERT_TRUE(w.Dial());
  ASSERT_TRUE(w.WaitForText("Enter your name:"));
  for (const char* way : {"menu", "Escape"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(w.OpenConference(1));
    if (std::string(way) == "menu") {
      w.Main->mnuBackToBbs->trigger();
    } else {
      ASSERT_TRUE(w.Type("\x1b"));
    }
    EXPECT_TRUE(w.WaitFor([&] { return w.Main->Online->InputMode() == imOnline; }));
    EXPECT_EQ(w.Main->focusWidget(), w.Main->Terminal);
    bbs.Data.clear();
    ASSERT_TRUE(w.Type("x"));
    ASSERT_TRUE(w.WaitFor([&] { return bbs.Data == "x"; })) << bbs.Data;
  }
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
}

TEST(OnlineWindow, TheConnectionEndsFromEitherSide) {
  TTestBbs bbs;
  TOnlineWindow w(bbs.Address());
  auto closedLines = [&] {
    int n = 0;
    for (const std::string& row : w.Screen()) n += row == "Connection closed.";
    return n;
  };

  // The BBS says goodbye and hangs up: the line comes after its last words.
  ASSERT_TRUE(w.Dial());
  ASSERT_TRUE(w.WaitForText("Enter your name:"));
  bbs.Send("Goodbye!");
  bbs.HangUp();
  ASSERT_TRUE(w.WaitFor([&] { return closedLines() == 1; })) << w.Row(5);
  EXPECT_EQ(w.Row(4), "Enter your name: Goodbye!");
  EXPECT_EQ(w.Row(5), "Connection closed.");
  EXPECT_EQ(w.Main->StatusText(TfrmMain::kConnectionPanel), "Offline");
  EXPECT_FALSE(w.Main->Telnet->Connected());

  // Hang Up: the BBS sees the caller go; again, it is harmless.
  ASSERT_TRUE(w.Dial());
  // The BBS's new screen has cleared the old one, line and all.
  ASSERT_TRUE(w.WaitFor([&] { return bbs.Calls == 2 && closedLines() == 0 && w.RowWith("Enter your name:") > 0; }));
  w.Main->mnuHangUp->trigger();
  ASSERT_TRUE(w.WaitFor([&] { return bbs.CallerGone; }));
  ASSERT_TRUE(w.WaitFor([&] { return closedLines() == 1 && w.RowWith("Connection closed.") > 4; }));
  w.Main->mnuHangUp->trigger();

  // Closing the window ends the connection too.
  ASSERT_TRUE(w.Dial());
  ASSERT_TRUE(w.WaitFor([&] { return bbs.Calls == 3; }));
  w.Main->close();
  ASSERT_TRUE(w.WaitFor([&] { return bbs.CallerGone; }));
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{});
}

TEST(OnlineWindow, EachFailedDialGivesOneErrorBox) {
  const uint16_t closedPort = test::FreeLoopbackPort();
  test::TUnansweringListener silent;
  const std::string refused = "127.0.0.1:" + std::to_string(closedPort);
  const std::string quiet = "127.0.0.1:" + std::to_string(silent.Port());
  struct Case {
    std::string Address;
    std::string Error;
  } cases[] = {
      {refused, "Could not connect to " + refused + ": the connection was refused."},
      {"nosuchbbs.invalid", "Could not connect to nosuchbbs.invalid:23: the host was not found."},
      {quiet, "Could not connect to " + quiet + ": no answer within 500 ms."},
  };
  for (const Case& c : cases) {
    TOnlineWindow w(c.Address);
    w.Main->TelnetSocket->ConnectTimeoutMs = 500;
    w.Main->mnuDial->trigger();
    // The window keeps running its events while the attempt goes on.
    EXPECT_TRUE(w.Main->StatusText(TfrmMain::kConnectionPanel).startsWith("Connecting to ")) << c.Address;
    ASSERT_TRUE(w.WaitFor([&] { return !w.Dialogs.Messages().isEmpty(); })) << c.Address;
    ASSERT_TRUE(test::QueuedMarkerRan(w.Main->TelnetSocket.get()));
    EXPECT_EQ(w.Dialogs.Messages(), QStringList{QString::fromStdString(c.Error)});
    EXPECT_EQ(w.Dialogs.Calls[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(w.Main->StatusText(TfrmMain::kConnectionPanel), "Offline");
    EXPECT_FALSE(w.Main->Telnet->Connecting());
  }
}

}  // namespace
}  // namespace tovrik
