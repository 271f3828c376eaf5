/*
 * Tests the loopback server that the program's own socket port connects to, and the host lists
 * that decide which addresses may connect. TLocal joins a server and a port in one process, so
 * both ends depend on the same Qt event loop and the tests wait with qWaitFor between an action
 * and its effect on the other end. The server recognises the program's port by its local port
 * number and turns other clients away without a status event.
 */
#include "platform/qt/TcpServer.h"

#include "platform/qt/SocketPort.h"
#include "support/TestLoopback.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrik {
namespace {

constexpr int kWaitMs = 5000;

TEST(TcpServer, HostLists) {
  struct TCase {
    const char* Allow;
    const char* Deny;
    const char* Address;
    bool Allowed;
  };
  const TCase cases[] = {
      {"127.0.0.1", "ALL", "127.0.0.1", true},
      {"127.0.0.1", "ALL", "127.0.0.2", false},
      {"127.0.0.1", "ALL", "10.0.0.1", false},
      {"", "", "10.0.0.1", true},
      {"", "10.0.0.1", "10.0.0.1", false},
      {"", "10.0.0.1", "10.0.0.12", true},
      {"127.", "ALL", "127.4.5.6", true},
      {"10.0.0.1, 127.0.0.1;192.168.1.1", "ALL", "127.0.0.1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostAllowed(c.Allow, c.Deny, c.Address), c.Allowed) << c.Allow << " / " << c.Deny << " / " << c.Address;
}

// The program's loopback on a free port.
struct TLocal {
  TTcpServer Server;
  TSocketPort Port;
  std::vector<std::pair<TServerSocket, TServerStatusType>> Status;
  std::vector<std::string> Chunks;

  explicit TLocal(uint16_t listenPort = 0) {
    Server.SetListenPort(listenPort);
    Server.SetMaxClients(1);
    Server.SetHostsAllow("127.0.0.1");
    Server.SetHostsDeny("ALL");
    // With progress events off, Status holds one entry after a connect and two after the
    // disconnect, which the tests count on.
    Server.SetStatusEvent(stProgress, false);
    Server.OnStatus = [this](TTcpServer&, TServerSocket s, TServerStatusType t) { Status.emplace_back(s, t); };
    // The view is copied into a string, so Chunks does not depend on the server's buffer.
    Server.OnReadLine = [this](TTcpServer&, TServerSocket, std::string_view c) { Chunks.emplace_back(c); };
    // Comes last, so that the callbacks are in place before the first connection can raise an
    // event.
    test::ConnectLoopback(Server, Port);
  }
  bool Connected() {
    // Both ends must be ready: Status shows that the server accepted the port, and the carrier
    // that the port knows it is connected.
    return QTest::qWaitFor([&] { return !Status.empty() && Port.CarrierPresent(); }, kWaitMs);
  }
};

TEST(TcpServer, AcceptsOnlyTheProgramsOwnPort) {
  TLocal local;
  // Another client from 127.0.0.1 tries first and again after the port.
  QTcpSocket intruder;
  intruder.connectToHost(QHostAddress::LocalHost, local.Server.ServerPort());
  ASSERT_TRUE(local.Connected());
  ASSERT_EQ(local.Status.size(), 1u);
  EXPECT_EQ(local.Status[0].second, stConnect);
  EXPECT_EQ(local.Server.PeerPort(local.Status[0].first), local.Port.LocalPort());

  QTcpSocket second;
  second.connectToHost(QHostAddress::LocalHost, local.Server.ServerPort());
  // One refusal for the intruder and one for the second client. Their sockets learn of it later,
  // hence the separate wait for both to be unconnected.
  ASSERT_TRUE(QTest::qWaitFor([&] { return local.Server.RefusedCount() == 2; }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return intruder.state() == QAbstractSocket::UnconnectedState &&
           second.state() == QAbstractSocket::UnconnectedState;
  }, kWaitMs));
  // A refused client gets no bytes, not even a greeting.
  EXPECT_EQ(intruder.bytesAvailable(), 0);
  EXPECT_EQ(local.Status.size(), 1u) << "a refused client raises no event";
  EXPECT_EQ(local.Server.Clients().size(), 1u);
}

TEST(TcpServer, ListensOnAFreePortWhenItsOwnIsTaken) {
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
  TLocal local(other.serverPort());
  EXPECT_NE(local.Server.ServerPort(), other.serverPort());
  EXPECT_NE(local.Server.ServerPort(), 0);
  ASSERT_TRUE(local.Connected());
  EXPECT_FALSE(other.hasPendingConnections()) << "the port never talks to the other server";

  // A bare server on the same occupied port throws, so moving to another port is not what a server
  // does by default.
  TTcpServer strict;
  strict.SetListenPort(other.serverPort());
  EXPECT_THROW(strict.SetActive(true), ETcpServerError) << "without the fallback";
}

TEST(TcpServer, ChunksAndStatusEvents) {
  TLocal local;
  ASSERT_TRUE(local.Connected());
  const TServerSocket client = local.Status[0].first;
  local.Port.WriteByte('n');
  // Waiting for the first chunk before writing again keeps TCP from joining both writes into one
  // chunk.
  ASSERT_TRUE(QTest::qWaitFor([&] { return local.Chunks.size() == 1; }, kWaitMs));
  local.Port.WriteBlock("\r\0", 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return local.Chunks.size() == 2; }, kWaitMs));
  EXPECT_EQ(local.Chunks, (std::vector<std::string>{"n", std::string("\r\0", 2)}));

  ASSERT_TRUE(local.Server.SendToSocket(client, "Connected.\n\r"));
  // "Connected." is 10 bytes, and "\n\r" makes 12.
  ASSERT_TRUE(QTest::qWaitFor([&] { return local.Port.InBuffUsed() == 12; }, kWaitMs));
  EXPECT_FALSE(local.Server.SendToSocket(client + 1, "x"));

  local.Port.SetOpen(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return local.Status.size() == 2; }, kWaitMs));
  // The disconnect carries the same socket number as the connect. After it the number is no longer
  // a client, and sending to it returns false.
  EXPECT_EQ(local.Status[1], std::make_pair(client, stDisconnect));
  EXPECT_TRUE(local.Server.Clients().empty());
  EXPECT_FALSE(local.Server.SendToSocket(client, "x"));
}

TEST(TcpServer, DeactivatingClosesClients) {
  TLocal local;
  ASSERT_TRUE(local.Connected());
  local.Server.SetActive(false);
  EXPECT_EQ(local.Server.ServerPort(), 0);
  EXPECT_TRUE(local.Server.Clients().empty());
  // The server's side is cleared as soon as SetActive returns, but the port notices the close
  // through the event loop and then closes itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !local.Port.Open(); }, kWaitMs));
  EXPECT_STREQ(local.Server.Version(), "1.0");
}

}  // namespace
}  // namespace tovrik
