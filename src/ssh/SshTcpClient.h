// TSshTcpClient: the SSH connection as the stream under the program's telnet
// client (with its Raw setting), so that the online road -- the terminal, the
// download trigger, the transfers -- runs over SSH as it does over telnet. The
// command line's poll loop reads it through Fd() and ReadAvailable, as it reads
// a TCP connection.
#pragma once

#include <memory>

#include "platform/PosixTcpClient.h"
#include "ssh/SshConnection.h"

namespace tovrik {

class TSshTcpClient final : public TPosixTcpClient {
 public:
  // Host and Port of Options are those Connect is given.
  TSshTcpClient(TSshOptions options, TSshPrompts prompts);
  ~TSshTcpClient() override;

  // Opens the SSH connection before it returns: OnConnected, or OnConnectFailed
  // with the reason (an unknown host key refused, a changed key, a wrong password).
  void Connect(const std::string& host, uint16_t port) override;
  void Close(bool notifyPeer) override;

  TSshConnection* Connection() { return connection_.get(); }

 private:
  TSshOptions options_;
  TSshPrompts prompts_;
  std::unique_ptr<TSshConnection> connection_;
};

}  // namespace tovrik
