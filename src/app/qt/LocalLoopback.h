// The program's loopback: the local server and the local port connected to it.
#pragma once

namespace tovrik {

class TSocketPort;
class TTcpServer;

// The server listens (on its ListenPort, or a free port when that is taken), the
// port opens towards the port actually used, and the server then accepts only the
// connection coming from that port's own socket. Raises ETcpServerError or
// EPortError when either side cannot start.
void OpenLocalLoopback(TTcpServer& server, TSocketPort& port);

}  // namespace tovrik
