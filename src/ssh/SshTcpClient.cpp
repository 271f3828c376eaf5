/*
 * Opens the SSH connection on the calling thread and gives the base class a duplicate of its
 * descriptor, so that the inherited socket code carries the stream while connection_ keeps the SSH
 * session alive.
 */
#include "ssh/SshTcpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovrik {

TSshTcpClient::TSshTcpClient(TSshOptions options, TSshPrompts prompts)
    : options_(std::move(options)), prompts_(std::move(prompts)) {}

// Inside a destructor this call reaches this class's own Close, so connection_ is released before
// the base is destroyed.
TSshTcpClient::~TSshTcpClient() { Close(true); }

void TSshTcpClient::Connect(const std::string& host, uint16_t port) {
  if (Connected()) throw ETcpClientError("Already connected.");
  // Working on a copy leaves options_ as constructed for a later Connect.
  TSshOptions options = options_;
  options.Host = host;
  options.Port = port;
  try {
    connection_ = TSshConnection::Open(options, prompts_);
  } catch (const ESshError& e) {
    if (OnConnectFailed) OnConnectFailed(e.what());
    return;
  }
  // The client closes its own copy; the channel ends once both copies are gone.
  const int fd = fcntl(connection_->Fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    connection_.reset();
    if (OnConnectFailed) OnConnectFailed(std::string("Could not use the SSH connection: ") + std::strerror(errno) + ".");
    return;
  }
  Adopt(fd);
}

void TSshTcpClient::Close(bool notifyPeer) {
  TPosixTcpClient::Close(notifyPeer);
  connection_.reset();
}

}  // namespace tovrik
