// The window's TCP client against a server of the test's own on 127.0.0.1: data
// both ways, the peer's close after its last bytes, closing with and without
// notice, and the failures: refused, unknown host, no answer, a proxy in the
// environment.
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/qt/TcpClient.h"
#include "support/LoopbackPorts.h"
#include "support/QueuedMarker.h"

namespace tovrik {
namespace {

// An upper limit and not a delay: qWaitFor runs the event loop and returns as soon as its
// condition holds.
constexpr int kWaitMs = 10000;

// Writes the client's callbacks down as strings in the order they come, so a test can compare the
// whole sequence. The callbacks capture this, so a recorder must stay where it was constructed.
struct TRecorder {
  TQtTcpClient Client;
  std::vector<std::string> Events;
  std::string Input;

  TRecorder() {
    Client.OnConnected = [this] {
      Events.push_back("connected");
      Client.StartReading();
    };
    Client.OnConnectFailed = [this](const std::string& e) { Events.push_back("failed: " + e); };
    Client.OnDataReady = [this] {
      // TCP may deliver one message in several pieces, so tests compare the joined Input and do
      // not count on the number of "data" events.
      const std::string bytes = Client.TakeInput();
      if (!bytes.empty()) Events.push_back("data");
      Input += bytes;
    };
    Client.OnClosed = [this](const std::string& reason) { Events.push_back("closed: " + reason); };
  }
  bool WaitForEvents(size_t count) {
    return QTest::qWaitFor([&] { return Events.size() >= count; }, kWaitMs);
  }
};

// The far end, holding one peer at a time: a new connection replaces Peer. Its signals arrive
// through the same event loop as the client's, so a test must wait with qWaitFor before it reads
// Received or PeerGone.
struct TServer {
  QTcpServer Listener;
  QTcpSocket* Peer = nullptr;
  QByteArray Received;
  bool PeerGone = false;

  TServer() {
    Listener.setProxy(QNetworkProxy::NoProxy);
    EXPECT_TRUE(Listener.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&Listener, &QTcpServer::newConnection, [this] {
      // Qt makes the accepted socket a child of the listener, which deletes it.
      Peer = Listener.nextPendingConnection();
      QObject::connect(Peer, &QTcpSocket::readyRead, [this] { Received += Peer->readAll(); });
      QObject::connect(Peer, &QTcpSocket::disconnected, [this] { PeerGone = true; });
    });
  }
  uint16_t Port() const { return Listener.serverPort(); }
  bool WaitForPeer() {
    return QTest::qWaitFor([&] { return Peer != nullptr; }, kWaitMs);
  }
};

TEST(TcpClient, DataBothWaysThenThePeerCloses) {
  TServer server;
  TRecorder r;
  r.Client.Connect("127.0.0.1", server.Port());
  // Connect returns before the connection is made, and a second attempt during that time throws.
  EXPECT_TRUE(r.Client.Connecting());
  EXPECT_THROW(r.Client.Connect("127.0.0.1", server.Port()), ETcpClientError);
  ASSERT_TRUE(r.WaitForEvents(1));
  EXPECT_EQ(r.Events[0], "connected");
  EXPECT_TRUE(r.Client.Connected());
  ASSERT_TRUE(server.WaitForPeer());

  // The length is explicit because the text holds a zero byte: 11 characters, then 0xff and 0 make
  // 13. Without it the string would end at 12.
  r.Client.Write(std::string("to the BBS \xff\0", 13));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Received.size() == 13; }, kWaitMs));
  EXPECT_EQ(server.Received, QByteArray("to the BBS \xff\0", 13));

  // The last bytes come before the close.
  server.Peer->write("goodbye");
  // disconnectFromHost sends what is still waiting to be written before it closes, so "goodbye"
  // goes out first.
  server.Peer->disconnectFromHost();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !r.Events.empty() && r.Events.back().starts_with("closed"); }, kWaitMs));
  EXPECT_EQ(r.Input, "goodbye");
  // An orderly close by the peer gives an empty reason.
  EXPECT_EQ(r.Events.back(), "closed: ");
  EXPECT_FALSE(r.Client.Connected());
  EXPECT_THROW(r.Client.Write("x"), ETcpClientError);
  r.Client.Close(true);  // harmless
}

// A peer that sends far more than one read: the client holds at most a bounded
// amount (the rest waits in the system), and every byte still comes, in order,
// before the close.
TEST(TcpClient, InputIsHeldInBoundedBatches) {
  TServer server;
  TRecorder r;
  std::vector<size_t> batches;
  r.Client.OnConnected = [&] { r.Events.push_back("connected"); };  // not reading yet
  r.Client.OnDataReady = [&] {
    const std::string bytes = r.Client.TakeInput();
    batches.push_back(bytes.size());
    r.Input += bytes;
  };
  r.Client.Connect("127.0.0.1", server.Port());
  ASSERT_TRUE(r.WaitForEvents(1));
  ASSERT_TRUE(server.WaitForPeer());
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
  server.Peer->write(sent.data(), static_cast<qint64>(sent.size()));
  // Several reads' worth have left the peer before the client takes any.
  const qint64 gone = static_cast<qint64>(sent.size()) - 3 * TQtTcpClient::kReadLimit;
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Peer->bytesToWrite() <= gone; }, kWaitMs));
  ASSERT_TRUE(r.Client.StartReading());
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.Input.size() == sent.size(); }, kWaitMs)) << r.Input.size();
  server.Peer->disconnectFromHost();
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.Events.back().starts_with("closed"); }, kWaitMs));
  EXPECT_TRUE(r.Input == sent) << "every byte, in order";
  for (size_t b : batches) EXPECT_LE(b, static_cast<size_t>(TQtTcpClient::kReadLimit));
}

TEST(TcpClient, ClosingWithAndWithoutNotice) {
  for (bool notify : {true, false}) {
    TServer server;
    TRecorder r;
    r.Client.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(r.WaitForEvents(1));
    ASSERT_TRUE(server.WaitForPeer());
    r.Client.Write("last words");
    r.Client.Close(notify);
    EXPECT_FALSE(r.Client.Connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.PeerGone; }, kWaitMs)) << notify;
    if (notify) {
      EXPECT_EQ(server.Received, "last words");
    }
    ASSERT_TRUE(test::QueuedMarkerRan(&r.Client));
    EXPECT_EQ(r.Events, std::vector<std::string>{"connected"}) << "no event after Close";
  }
}

TEST(TcpClient, FailuresNameTheHostAndTheReason) {
  const uint16_t closed = test::FreeLoopbackPort();
  test::TUnansweringListener silent;
  struct Case {
    std::string Host;
    uint16_t Port;
    int TimeoutMs;
    std::string Error;
  } cases[] = {
      {"127.0.0.1", closed, 30000,
       "Could not connect to 127.0.0.1:" + std::to_string(closed) + ": the connection was refused."},
      {"nosuchbbs.invalid", 23, 30000, "Could not connect to nosuchbbs.invalid:23: the host was not found."},
      {"127.0.0.1", silent.Port(), 300,
       "Could not connect to 127.0.0.1:" + std::to_string(silent.Port()) + ": no answer within 300 ms."},
  };
  for (const Case& c : cases) {
    TRecorder r;
    r.Client.ConnectTimeoutMs = c.TimeoutMs;
    r.Client.Connect(c.Host, c.Port);
    ASSERT_TRUE(r.WaitForEvents(1)) << c.Host;
    ASSERT_TRUE(test::QueuedMarkerRan(&r.Client));
    EXPECT_EQ(r.Events, std::vector<std::string>{"failed: " + c.Error});
    EXPECT_FALSE(r.Client.Connecting());
    EXPECT_FALSE(r.Client.Connected());
  }
}

// Qt never proxies a loopback connection, so the proof is an address elsewhere:
// 192.0.2.1 (TEST-NET-1, never routed) fails or gets no answer, but not through
// the proxy that the environment and the application name.
TEST(TcpClient, GoesDirectWhateverProxyTheEnvironmentNames) {
  const char* names[] = {"http_proxy", "all_proxy"};
  QByteArray saved[2];
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing. The restoring loop relies on that to choose between unsetting and writing back.
  for (int i = 0; i < 2; ++i) saved[i] = qgetenv(names[i]);
  qputenv("http_proxy", "http://127.0.0.1:1");
  qputenv("all_proxy", "socks5://127.0.0.1:1");
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", 1));
  TRecorder r;
  r.Client.ConnectTimeoutMs = 300;
  r.Client.Connect("192.0.2.1", 23);
  // EXPECT and not ASSERT: a failure must not leave the test before the proxy settings are
  // restored, or later tests would run with them.
  EXPECT_TRUE(r.WaitForEvents(1));
  QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
  for (int i = 0; i < 2; ++i) {
    if (saved[i].isNull()) qunsetenv(names[i]);
    else qputenv(names[i], saved[i]);
  }
  ASSERT_EQ(r.Events.size(), 1u);
  // What follows the prefix depends on the network the test runs in, so just the absence of
  // "proxy" is checked.
  EXPECT_TRUE(r.Events[0].starts_with("failed: Could not connect to 192.0.2.1:23: ")) << r.Events[0];
  EXPECT_EQ(QString::fromStdString(r.Events[0]).indexOf("proxy", 0, Qt::CaseInsensitive), -1) << r.Events[0];
}

}  // namespace
}  // namespace tovrik
