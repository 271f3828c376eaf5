// The socket port: the shared port cases on the loopback (and, for comparison,
// on a descriptor port whose events go through the same Qt event loop), and what
// only a socket does: its own port number, refused connections, bad addresses.
#include "platform/qt/SocketPort.h"

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "support/ComPortCases.h"
#include "support/QtPortRigs.h"

namespace tovrik::test {

INSTANTIATE_TEST_SUITE_P(Qt, ComPortCases, ::testing::ValuesIn(QtRigs()), RigName);

namespace {

constexpr int kWaitMs = 5000;  // generous upper bound for loopback traffic

TEST(SocketPort, KnowsItsOwnPortNumberAsSoonAsItIsOpen) {
  TTcpServer server;
  TSocketPort port;
  ConnectLoopback(server, port);
  EXPECT_NE(port.LocalPort(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.Clients().empty() && port.CarrierPresent(); }, kWaitMs));
  EXPECT_EQ(server.PeerPort(server.Clients()[0]), port.LocalPort());
  port.SetOpen(false);
  EXPECT_EQ(port.LocalPort(), 0);
}

TEST(SocketPort, RefusedConnectionIsReportedAndClosesThePort) {
  uint16_t freePort;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    freePort = probe.serverPort();
  }
  TSocketPort port;
  port.SetWsAddress("127.0.0.1");
  port.SetWsPort(std::to_string(freePort));
  std::string error;
  port.OnPortError = [&](TComPort&, const std::string& e) { error = e; };
  port.SetOpen(true);
  EXPECT_TRUE(port.Open());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Open(); }, kWaitMs));
  EXPECT_FALSE(error.empty());
}

TEST(SocketPort, UnusableAddressesAreRefusedBeforeOpening) {
  const std::pair<const char*, const char*> bad[] = {
      {"", "11216"}, {"127.0.0.1", ""}, {"127.0.0.1", "0"}, {"127.0.0.1", "65536"}, {"127.0.0.1", "telnet"},
      {"127.0.0.1", "23x"}};
  for (const auto& [address, portText] : bad) {
    TSocketPort port;
    port.SetWsAddress(address);
    port.SetWsPort(portText);
    try {
      port.SetOpen(true);
      ADD_FAILURE() << address << " / " << portText << " opened";
    } catch (const EPortError& e) {
      EXPECT_EQ(e.ErrorCode(), ecNoAddress);
      EXPECT_NE(std::string(e.what()).find(portText), std::string::npos);
    }
    EXPECT_FALSE(port.Open());
  }
}

}  // namespace
}  // namespace tovrik::test
