// TPosixTcpClient: an outgoing TCP connection on a plain socket, without any
// toolkit, for the command line. The owner runs the poll loop: it watches Fd()
// for input and calls ReadAvailable when poll reports it.
//
// Connect looks the host up and connects before it returns (waiting at most
// ConnectTimeoutMs for the connection itself), raising OnConnected or
// OnConnectFailed on the way. Writes block until the bytes are with the system.
// A transport that makes its own stream (SSH) derives from it and hands the
// connected descriptor over with Adopt.
#pragma once

#include "platform/TcpClient.h"

namespace tovrik {

class TPosixTcpClient : public TTcpClient {
 public:
  TPosixTcpClient() = default;
  ~TPosixTcpClient() override;
  TPosixTcpClient(const TPosixTcpClient&) = delete;
  TPosixTcpClient& operator=(const TPosixTcpClient&) = delete;

  void Connect(const std::string& host, uint16_t port) override;
  bool Connecting() const override { return false; }
  bool Connected() const override { return fd_ >= 0; }
  bool StartReading() override;
  std::string TakeInput() override;
  void Write(std::string_view bytes) override;
  void Close(bool notifyPeer) override;

  // The connected socket, -1 when there is none.
  int Fd() const { return fd_; }
  // The most input held at once (one read's worth).
  static constexpr size_t kReadLimit = 64 * 1024;
  // Reads what the socket holds, at most kReadLimit bytes in all (poll reports
  // the rest again): OnDataReady when bytes are waiting, then OnClosed when the
  // peer closed or the connection broke.
  void ReadAvailable();

 protected:
  // Takes fd (a connected stream, closed by this client) as the connection and
  // raises OnConnected. Raises ETcpClientError while connected.
  void Adopt(int fd);

 private:
  void Lost(const std::string& reason);

  int fd_ = -1;
  bool reading_ = false;
  std::string input_;
};

}  // namespace tovrik
