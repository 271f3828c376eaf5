// The local loopback of the main window: the greeting the local server sends to
// the terminal, keys typed in the terminal reaching the local server as the
// emulator's bytes, the input-mode dispatch, and strangers refused.
#include <QTcpSocket>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/qt/WindowTestSupport.h"
#include "telnet/TelnetClient.h"
#include "terminal/qt/TerminalWindow.h"

namespace tovrik {
namespace {

using test::TWindow;

TEST(Loopback, StartUpShowsTheGreeting) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting()) << w.Row(1);
  EXPECT_EQ(w.Row(1), "Selvo Server 1.0.");
  EXPECT_EQ(w.Row(2), "Tovrik, the offline QWK mail reader and terminal.");
  EXPECT_EQ(w.Row(3), "Connected.");
  // Each line ends with a line feed and a carriage return: the cursor waits at
  // the start of row 4.
  const TTerminalBuffer& b = w.Emulator().Buffer();
  EXPECT_EQ(b.CursorRow(), 4);
  EXPECT_EQ(b.CursorCol(), 1);
  // In the normal colour: grey on black.
  EXPECT_EQ(w.ForeColor(1, 1), kTerminalSilver);
  EXPECT_EQ(b.RowBackColors(3)[0], kTerminalBlack);
  EXPECT_NE(w.Main->ClientSocket, 0);
}

TEST(Loopback, TypedKeysReachTheLocalServerAsTheEmulatorsBytes) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  std::vector<std::string>& chunks = w.Received;
  TTerminal& terminal = *w.Main->Terminal;
  struct Key {
    std::function<void()> Press;
    std::string Bytes;
  } keys[] = {
      {[&] { QTest::keyClick(&terminal, Qt::Key_N); }, "n"},
      {[&] { QTest::keyClick(&terminal, Qt::Key_Up); }, "\x1b[A"},
      {[&] { QTest::keyClick(&terminal, Qt::Key_Return); }, "\r"},
      {[&] { QTest::keyClick(&terminal, 'Q', Qt::ShiftModifier); }, "Q"},
      // The emulator's answerback, sent when the host asks for it.
      {[&] { terminal.InjectChar(5); }, "Selvo"},
  };
  // The server may read a key's bytes in more than one piece.
  const auto joined = [&] {
    std::string all;
    for (const std::string& c : chunks) all += c;
    return all;
  };
  for (const Key& key : keys) {
    chunks.clear();
    key.Press();
    ASSERT_TRUE(TWindow::WaitFor([&] { return joined().size() >= key.Bytes.size(); })) << key.Bytes;
    EXPECT_EQ(joined(), key.Bytes);
  }
  // None of them meant anything while idle.
  EXPECT_EQ(w.Main->Online->InputMode(), imIdle);
  EXPECT_FALSE(w.Reader().PagerQuit);
}

TEST(Loopback, InputModeDecidesWhereTypedBytesGo) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  TTerminal& terminal = *w.Main->Terminal;
  // At the reader's prompt digits collect and show; Backspace takes one back.
  // (Keys typed so fast that they travel in one chunk would be ignored.)
  w.Main->Modes.On(TModeEvent::PromptDrawn);
  QTest::keyClick(&terminal, Qt::Key_1);
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Reader().DigitBuffer == "1"; }));
  QTest::keyClick(&terminal, Qt::Key_2);
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Reader().DigitBuffer == "12"; }));
  QTest::keyClick(&terminal, Qt::Key_Backspace);
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Reader().DigitBuffer == "1"; }));
  EXPECT_TRUE(w.WaitForRow(4, "1"));
  // Two bytes in one chunk are not a key.
  ASSERT_TRUE(w.Type("34"));
  ASSERT_TRUE(w.Type("5"));
  ASSERT_TRUE(TWindow::WaitFor([&] { return w.Reader().DigitBuffer == "15"; }));

  // Online the bytes belong to the BBS: they do not reach the reader. With no
  // connection open, each chunk's write fails in the standard error box.
  w.Main->Modes.On(TModeEvent::Dialled);
  ASSERT_TRUE(w.Type("7"));
  EXPECT_THROW(w.Main->LocalServerReadLine(w.Main->ClientSocket, "8"), ETelnetError);
  EXPECT_EQ(w.Reader().DigitBuffer, "15");
  EXPECT_EQ(w.Dialogs.Messages(), QStringList{"Not connected to the BBS."});

  // At the pager, Enter as CR NUL continues.
  w.Main->Modes.On(TModeEvent::PagerWaiting);
  ASSERT_TRUE(w.Type(std::string("\r\0", 2)));
  EXPECT_TRUE(w.Reader().PagerContinue);
  EXPECT_EQ(w.Main->Online->InputMode(), imIdle);
}

TEST(Loopback, OnlyTheProgramsOwnPortIsServed) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  TTcpServer& server = *w.Main->LocalServer;
  const TServerSocket own = w.Main->ClientSocket;

  QTcpSocket stranger;
  bool closed = false;
  QObject::connect(&stranger, &QTcpSocket::disconnected, [&] { closed = true; });
  stranger.connectToHost("127.0.0.1", server.ServerPort());
  ASSERT_TRUE(TWindow::WaitFor([&] { return closed || stranger.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(server.RefusedCount(), 1);
  EXPECT_EQ(stranger.bytesAvailable(), 0) << "not greeted";
  EXPECT_EQ(server.Clients(), std::vector<TServerSocket>{own});
  EXPECT_EQ(w.Main->ClientSocket, own);
  EXPECT_EQ(w.Row(4), "");

  // A second window finds the port taken, and its pair uses another one.
  TWindow second;
  ASSERT_TRUE(second.WaitForGreeting());
  EXPECT_NE(second.Main->LocalServer->ServerPort(), server.ServerPort());
  EXPECT_EQ(second.Main->LocalServer->PeerPort(second.Main->ClientSocket), second.Main->LocalClient->LocalPort());
  EXPECT_EQ(server.Clients(), std::vector<TServerSocket>{own});
}

// A handler on the local port's dispatching thread waits for the user-interface
// thread (as a transfer's notification does) while the user closes the window:
// closing neither waits for the handler nor deadlocks with it.
TEST(Loopback, ClosingTheWindowDuringALongHandlerDoesNotFreezeIt) {
  TWindow w;
  ASSERT_TRUE(w.WaitForGreeting());
  TSocketPort* port = w.Main->LocalClient;
  std::atomic<bool> waiting{false};
  std::atomic<int> answered{-1};
  std::atomic<bool> ran{false};
  port->PostToDispatcher([&, port] {
    waiting = true;
    answered = port->CallOnUiThread([&] { ran = true; }, 600000) ? 1 : 0;  // a freeze fails the test
  });
  for (int i = 0; i < test::kWaitMs && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(waiting);
  w.Main->close();
  w.Main.reset();
  EXPECT_EQ(answered, 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tovrik
