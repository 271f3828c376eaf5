// The online road on plain descriptors, for the command line (tovrik-cli telnet
// HOST --rz DIR): the program's telnet client, a local port on a socket pair in
// place of the window's loopback, the auto-download on that port, and a
// terminal that writes to a descriptor. The BBS's bytes go to Out until "rz" CR
// arrives; the receiver then has the connection until the transfer ends (one
// line per file on err), and the bytes flow again. What is read from In goes to
// the BBS, except while a transfer runs: then it waits.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace tovrik {

class TPosixTcpClient;

struct TOnlineSessionOptions {
  std::string Address;  // host, host:port or [v6]:port
  // The download folder, as the DownloadPath setting would hold it (empty or "/":
  // the user's download folder).
  std::string DownloadPath;
  int In = 0;  // read until end of file
  int Out = 1;
  int ConnectTimeoutMs = 30000;
  // The connection under the telnet client; empty: a TCP connection. With Raw
  // the connection carries no telnet protocol (SSH).
  std::function<std::unique_ptr<TPosixTcpClient>()> Connection;
  bool Raw = false;
};

// Exit code of a session in which a download failed.
inline constexpr int kDownloadFailed = 3;

// Runs until either side closes, as the plain relay does, and until a running
// transfer has ended. 0 then, kDownloadFailed when a download of the session
// failed; 1 after writing why to err when the address is unusable, the
// connection cannot be made or a descriptor fails.
int RunOnlineSession(const TOnlineSessionOptions& options, std::ostream& err);

// The command line's call of a BBS on standard input and output: with a
// download folder the online session (downloads received into it), else the
// plain relay; over the given connection (none: TCP), with no telnet on it when
// raw. Their exit codes.
int RunCall(const std::string& address, const std::optional<std::string>& downloadPath,
            std::function<std::unique_ptr<TPosixTcpClient>()> connection, bool raw, std::ostream& err);

}  // namespace tovrik
