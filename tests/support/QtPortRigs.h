// The port rigs of the Qt tests: the Qt event loop as the user-interface thread,
// TSocketPort on the program's kind of loopback, and TFdPort on a socket pair
// with its events delivered through the Qt event loop.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <memory>
#include <string>

#include "platform/qt/SocketPort.h"
#include "platform/qt/TcpServer.h"
#include "support/PortRig.h"
#include "support/TestLoopback.h"

namespace tovrik::test {

class TQtUiThread final : public TUiThread {
 public:
  void Post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
  }
  bool IsUiThread() const override { return QThread::currentThread() == qApp->thread(); }
  bool WaitFor(const std::function<bool()>& cond, int ms) override { return QTest::qWaitFor(cond, ms); }
};

// A local server on a free port and a socket port connected to it; the server is
// the far side.
class TLoopbackRig final : public TPortRig {
 public:
  TLoopbackRig() {
    server_.OnStatus = [this](TTcpServer&, TServerSocket s, TServerStatusType t) {
      if (t == stConnect) client_ = s;
      if (t == stDisconnect && s == client_) client_ = 0;
    };
    server_.OnReadLine = [this](TTcpServer&, TServerSocket, std::string_view chunk) { received_ += chunk; };
    ConnectLoopback(server_, port_);
  }

  const char* Name() const override { return "SocketPort"; }
  TCustomComPort& Port() override { return port_; }
  TSocketPort& Socket() { return port_; }
  TTcpServer& Server() { return server_; }
  TServerSocket Client() const { return client_; }
  TUiThread& Ui() override { return ui_; }
  void Send(std::string_view bytes) override { server_.SendToSocket(client_, bytes); }
  std::string Received() override { return received_; }
  void Hangup() override { server_.Disconnect(client_); }
  void Reopen() override {
    port_.SetOpen(true);
    server_.SetAllowedPeerPort(port_.LocalPort());
  }
  bool FarSideReady() override { return client_ != 0 && server_.PeerPort(client_) == port_.LocalPort(); }

 private:
  TQtUiThread ui_;
  TTcpServer server_;
  TSocketPort port_;  // after the server: closed before it goes
  TServerSocket client_ = 0;
  std::string received_;
};

inline std::vector<TRigMaker> QtRigs() {
  return {
      {"SocketPort", [] { return std::make_unique<TLoopbackRig>(); }},
      {"FdPortOnQt", [] { return std::make_unique<TSocketPairRig>(std::make_unique<TQtUiThread>(), "FdPortOnQt"); }},
  };
}

}  // namespace tovrik::test
