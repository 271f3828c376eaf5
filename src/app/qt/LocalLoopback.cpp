#include "app/qt/LocalLoopback.h"

#include <string>

#include "platform/qt/SocketPort.h"
#include "platform/qt/TcpServer.h"

namespace tovrik {

void OpenLocalLoopback(TTcpServer& server, TSocketPort& port) {
  server.SetFallBackToFreePort(true);
  server.SetActive(true);
  port.SetWsAddress("127.0.0.1");
  port.SetWsPort(std::to_string(server.ServerPort()));
  port.SetOpen(true);
  // Connections are accepted from the event loop, so this is in place before the
  // port's connection (or anyone else's) is looked at.
  server.SetAllowedPeerPort(port.LocalPort());
}

}  // namespace tovrik
