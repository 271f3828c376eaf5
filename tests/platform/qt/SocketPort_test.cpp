#include "platform/qt/SocketPort.h"
#include "platform/qt/TcpServer.h"
#include "support/TestLoopback.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tovrik {
namespace {

constexpr int kWaitMs = 5000;  // generous upper bound for loopback traffic

// A loopback server on a free port and a port connected to it.
struct TLoopback {
  TTcpServer Server;
  TSocketPort Port;
  TServerSocket Client = 0;
  std::string Received;  // what the server got from the port

  TLoopback() {
    Server.OnStatus = [this](TTcpServer&, TServerSocket s, TServerStatusType t) {
      if (t == stConnect) Client = s;
    };
    Server.OnReadLine = [this](TTcpServer&, TServerSocket, std::string_view chunk) { Received += chunk; };
    test::ConnectLoopback(Server, Port);
  }
  bool Connected() {
    return QTest::qWaitFor([&] { return Client != 0 && Port.CarrierPresent(); }, kWaitMs);
  }
};

TEST(SocketPort, CarriesBytesBothWaysAndMatchesTriggersAcrossReads) {
  TLoopback l;
  ASSERT_NE(l.Port.LocalPort(), 0) << "known as soon as Open returns";
  ASSERT_TRUE(l.Connected());
  EXPECT_EQ(l.Server.PeerPort(l.Client), l.Port.LocalPort());

  std::string shown;
  std::vector<uint16_t> fired;
  bool onMainThread = true;
  const uint16_t rz = l.Port.AddStringTrigger("rz\r", false);
  l.Port.AttachTriggerHandler([&](const TPortEvent& ev) {
    onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    if (ev.Msg != tmAvail) return;
    std::string chunk(ev.Data, '\0');
    chunk.resize(l.Port.ReadBlock(chunk.data(), chunk.size()));
    shown += chunk;
  });
  l.Port.OnTriggerData = [&](TComPort&, uint16_t handle) { fired.push_back(handle); };

  ASSERT_TRUE(l.Server.SendToSocket(l.Client, "hello r"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown == "hello r"; }, kWaitMs)) << shown;
  ASSERT_TRUE(l.Server.SendToSocket(l.Client, "z\r world"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown == "hello rz\r world"; }, kWaitMs)) << shown;
  EXPECT_EQ(fired, std::vector<uint16_t>{rz});
  EXPECT_TRUE(onMainThread);

  l.Port.WriteByte('\r');
  l.Port.WriteBlock("\x1b[A", 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return l.Received.size() == 4; }, kWaitMs));
  EXPECT_EQ(l.Received, "\r\x1b[A");
}

TEST(SocketPort, DispatcherHandlersRunOnThePortsOwnThread) {
  TLoopback l;
  ASSERT_TRUE(l.Connected());
  std::mutex m;
  std::string got;
  std::atomic<bool> elsewhere{true};
  l.Port.SetAvailThreshold(1);
  l.Port.AttachTriggerHandler(
      [&](const TPortEvent& ev) {
        if (QThread::currentThread() == qApp->thread()) elsewhere = false;
        if (ev.Msg != tmAvail) return;
        std::lock_guard lk(m);
        while (l.Port.InputReady()) got += static_cast<char>(l.Port.ReadByte());
      },
      hdDispatcher);
  l.Server.SendToSocket(l.Client, "**\x18" "B00");
  ASSERT_TRUE(QTest::qWaitFor([&] {
    std::lock_guard lk(m);
    return got.size() == 6;
  }, kWaitMs));
  EXPECT_EQ(got, "**\x18" "B00");
  EXPECT_TRUE(elsewhere);
}

TEST(SocketPort, TimerAndStatusTriggersFire) {
  TLoopback l;
  ASSERT_TRUE(l.Connected());
  std::vector<TPortEvent> seen;
  l.Port.OnTrigger = [&](TComPort&, TTriggerMessage msg, uint16_t h, uint32_t data) {
    if (msg != tmAvail) seen.push_back({msg, h, data});
  };
  const uint16_t timer = l.Port.NewTimerTrigger();
  const uint16_t drained = l.Port.NewStatusTrigger(TStatusKind::skOutUsed);
  l.Port.WriteBlock(std::string(4000, 'x').data(), 4000);
  l.Port.ArmStatusTrigger(drained, 0, true);
  l.Port.ArmTimerTrigger(timer, 2, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, kWaitMs));
  EXPECT_NE(std::find(seen.begin(), seen.end(), TPortEvent{tmTimer, timer, 0}), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), TPortEvent{tmStatus, drained, 0}), seen.end());
  EXPECT_TRUE(QTest::qWaitFor([&] { return l.Received.size() == 4000; }, kWaitMs));
  EXPECT_EQ(l.Port.PendingOutputCount(), 0u);
}

TEST(SocketPort, PeerClosingClosesThePortAndTellsTheWatchers) {
  TLoopback l;
  ASSERT_TRUE(l.Connected());
  std::vector<TPortState> states;
  bool openWhileClosing = false;
  l.Port.WatchPortState([&](TPortState s) {
    states.push_back(s);
    if (s == psClosing) {
      openWhileClosing = l.Port.Open();
      l.Port.WriteBlock("\x18\x18", 2);  // a cancel sequence still goes out
    }
  });
  std::vector<std::string> errors;
  l.Port.OnPortError = [&](TComPort&, const std::string& e) { errors.push_back(e); };
  l.Server.Disconnect(l.Client);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !l.Port.Open(); }, kWaitMs));
  EXPECT_EQ(states, (std::vector<TPortState>{psClosing, psClosed}));
  EXPECT_TRUE(openWhileClosing);
  EXPECT_TRUE(errors.empty()) << "an orderly close is no error";
  EXPECT_EQ(l.Port.LocalPort(), 0);
  EXPECT_FALSE(l.Port.CarrierPresent());
  try {
    l.Port.WriteByte('x');
    FAIL() << "written to a closed port";
  } catch (const EPortError& e) {
    EXPECT_EQ(e.ErrorCode(), -103);
  }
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

TEST(SocketPort, ReopensAfterClosing) {
  TLoopback l;
  ASSERT_TRUE(l.Connected());
  const TServerSocket first = l.Client;
  l.Port.SetOpen(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return l.Server.Clients().empty(); }, kWaitMs));
  l.Port.SetOpen(true);
  l.Server.SetAllowedPeerPort(l.Port.LocalPort());
  ASSERT_TRUE(QTest::qWaitFor([&] { return l.Client != first && l.Port.CarrierPresent(); }, kWaitMs));
  l.Server.SendToSocket(l.Client, "again");
  ASSERT_TRUE(QTest::qWaitFor([&] { return l.Port.InBuffUsed() == 5; }, kWaitMs));
}

}  // namespace
}  // namespace tovrik
