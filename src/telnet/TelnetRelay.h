// A telnet session between the BBS and two plain descriptors, for the command
// line: the program's telnet client (terminal type "ansi", binary transmission
// asked for as Dial does) on a socket, with the bytes read from one descriptor
// sent to the BBS as data (every 255 doubled) and the BBS's data bytes written
// to the other.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace tovrik {

class TPosixTcpClient;

struct TTelnetRelayOptions {
  std::string Address;  // host, host:port or [v6]:port
  int In = 0;           // read until end of file
  int Out = 1;
  int ConnectTimeoutMs = 30000;
  // The connection under the telnet client; empty: a TCP connection. With Raw
  // the connection carries no telnet protocol (SSH).
  std::function<std::unique_ptr<TPosixTcpClient>()> Connection;
  bool Raw = false;
};

// Runs until either side closes: the end of In closes the connection, notifying
// the BBS; the BBS closing ends the session. 0 then; 1 after writing why to err
// when the address is unusable, the connection cannot be made or a descriptor
// fails.
int RunTelnetRelay(const TTelnetRelayOptions& options, std::ostream& err);

}  // namespace tovrik
