/*
 * Joins a pair of descriptors to a BBS on one thread: bytes read from options.In go out through
 * the telnet client, and the data it extracts from the peer is written to options.Out. The
 * connection is made first, then one poll loop serves both directions until it ends. A failed
 * connect or an exception puts its text on err and returns 1.
 */
#include "telnet/TelnetRelay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "platform/Descriptors.h"
#include "platform/PosixTcpClient.h"
#include "telnet/TelnetClient.h"

namespace tovrik {

int RunTelnetRelay(const TTelnetRelayOptions& options, std::ostream& err) {
  TIgnoreBrokenPipe pipeGuard;
  const std::unique_ptr<TPosixTcpClient> connection =
      options.Connection ? options.Connection() : std::make_unique<TPosixTcpClient>();
  TPosixTcpClient& tcp = *connection;
  tcp.ConnectTimeoutMs = options.ConnectTimeoutMs;
  // Declared after the connection and so destroyed before it: the destructor still closes through
  // tcp.
  TTelnet telnet(tcp);
  telnet.Terminal = "ansi";
  telnet.Raw = options.Raw;
  std::string failure;
  telnet.OnDataAvailable = [&](TTelnet&, std::string_view data) { WriteAll(options.Out, data); };
  telnet.OnConnectError = [&](TTelnet&, const std::string& error) { failure = error; };
  try {
    const TTelnetAddress address = ParseTelnetAddress(options.Address);
    telnet.Host = address.Host;
    telnet.Port = address.Port;
    telnet.ConnectToHost();
    if (!telnet.Connected()) {
      err << failure << "\n";
      return 1;
    }
    AskForBinary(telnet);

    bool inputOpen = true;
    while (telnet.Connected()) {
      pollfd fds[2] = {{tcp.Fd(), POLLIN, 0}, {options.In, POLLIN, 0}};
      const int ready = poll(fds, inputOpen ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) throw EDescriptorError(std::string("poll failed: ") + std::strerror(errno));
      // Any event counts, so a hang-up without POLLIN is noticed too. Reading may end the
      // connection, hence the new check before input is taken.
      if (fds[0].revents) tcp.ReadAvailable();
      if (!telnet.Connected() || !inputOpen || !fds[1].revents) continue;
      char buffer[4096];
      const ssize_t n = read(options.In, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EDescriptorError(std::string("cannot read the input: ") + std::strerror(errno));
      // End of input closes the connection, which also ends the loop.
      if (n == 0) {
        telnet.DisconnectFromHost(true);
        inputOpen = false;
        continue;
      }
      telnet.SendData(std::string_view(buffer, static_cast<size_t>(n)));
    }
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace tovrik
