// TQtSshClient: the window's SSH connection to a BBS, on the Qt event loop, as
// the stream under the telnet client (with its Raw setting). Connecting (the
// handshake, the host key check, the login, the shell) runs on a thread of its
// own, so that the window stays responsive; the questions it asks on the way
// (a new host key, a password) run on the window's thread while that thread
// waits for nothing. Once the shell runs, the stream is read and written on the
// event loop like a TCP connection. Every event is raised from the event loop of
// the thread that created the client.
#pragma once

#include <QObject>

#include <memory>

#include "platform/TcpClient.h"
#include "ssh/SshConnection.h"

class QLocalSocket;

namespace tovrik {

class TQtSshClient final : public QObject, public TTcpClient {
 public:
  // Options: everything but the host and port, which Connect is given. Prompts
  // run on this client's thread.
  TQtSshClient(TSshOptions Options, TSshPrompts Prompts, QObject* Parent = nullptr);
  ~TQtSshClient() override;

  void Connect(const std::string& host, uint16_t port) override;
  bool Connecting() const override { return connecting_; }
  bool Connected() const override { return connected_; }
  bool StartReading() override;
  std::string TakeInput() override;
  void Write(std::string_view bytes) override;
  void Close(bool notifyPeer) override;

  // Tells the BBS the terminal's size, when connected.
  void Resize(int columns, int rows);

 private:
  struct TAttempt;
  void Opened(std::unique_ptr<TSshConnection> connection);
  void Failed(const std::string& reason);
  void Lost();
  void Release();

  TSshOptions options_;
  TSshPrompts prompts_;
  std::shared_ptr<TAttempt> attempt_;  // the connecting thread's, while it runs
  std::unique_ptr<TSshConnection> connection_;
  QLocalSocket* socket_ = nullptr;
  bool connecting_ = false;
  bool connected_ = false;
  bool reading_ = false;
};

}  // namespace tovrik
