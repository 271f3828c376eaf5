// A local server and a socket port connected to it over 127.0.0.1, for the tests
// of the port, the server and the terminal.
#pragma once

#include <string>

#include "platform/qt/SocketPort.h"
#include "platform/qt/TcpServer.h"

namespace tovrik::test {

// The server listens on its ListenPort (0: any free port; a taken port falls back
// to a free one), the port connects to it, and the server accepts that port's
// connection only.
inline void ConnectLoopback(TTcpServer& server, TSocketPort& port) {
  server.SetFallBackToFreePort(true);
  server.SetActive(true);
  port.SetWsAddress("127.0.0.1");
  port.SetWsPort(std::to_string(server.ServerPort()));
  port.SetOpen(true);
  server.SetAllowedPeerPort(port.LocalPort());
}

}  // namespace tovrik::test
