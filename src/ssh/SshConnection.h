// TSshConnection: an interactive shell on a BBS over SSH, as a plain byte
// stream. Open connects, checks the server's host key against the program's own
// known-hosts file, authenticates (the user's agent, key files, then a password
// by "password" or "keyboard-interactive"), and starts a shell channel with a
// pseudo-terminal of the terminal's type and size. From then on a pump thread
// carries the channel's bytes to and from one end of a socket pair; the caller
// reads and writes the other end, Fd(), like a TCP connection with no telnet
// protocol on it. The BBS closing the channel ends the stream (Fd() reads end of
// file); the caller shutting its side down or destroying the object closes the
// channel.
//
// Host keys: a key the file lists for the host is taken; a key of a host the
// file does not know is shown (SHA-256 fingerprint) to AcceptNewHostKey and,
// when accepted, written to the file; a key that differs from the one listed is
// always refused, whatever the callbacks say.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

class ESshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// USER@HOST[:PORT] or HOST[:PORT] ("[v6]:port" for an IPv6 address with a port);
// the port is 22 when left out. Raises ESshError naming the address when it is
// empty or its port is not a number from 1 to 65535.
struct TSshAddress {
  std::string User;  // empty when the address names none
  std::string Host;
  uint16_t Port = 22;
};
TSshAddress ParseSshAddress(std::string_view address);

struct TSshOptions {
  std::string Host;
  uint16_t Port = 22;
  std::string User;
  // The program's own known-hosts file (OpenSSH's format); created when a new
  // key is accepted. The user's and the system's files are not consulted.
  std::filesystem::path KnownHostsFile;
  // Key files tried after the agent; empty: the user's default keys (~/.ssh).
  std::vector<std::filesystem::path> Identities;
  bool UseAgent = true;
  int ConnectTimeoutMs = 30000;
  std::string TerminalType = "ansi";
  int Columns = 80;
  int Rows = 25;
};

// What Open asks of its caller; called on the thread running Open.
struct TSshPrompts {
  // A host the known-hosts file does not list: true accepts its key (and
  // remembers it). Without a callback, unknown hosts are refused.
  std::function<bool(const std::string& host, const std::string& fingerprint)> AcceptNewHostKey;
  // A password (or a keyboard-interactive answer) for the prompt; none cancels.
  // Called again after a wrong one, at most three times in all.
  std::function<std::optional<std::string>(const std::string& prompt)> Password;
};

class TSshConnection {
 public:
  // Blocks until the shell runs (at most about ConnectTimeoutMs for the
  // connection, plus the prompts); raises ESshError with a text for the user.
  static std::unique_ptr<TSshConnection> Open(const TSshOptions& options, const TSshPrompts& prompts);
  ~TSshConnection();
  TSshConnection(const TSshConnection&) = delete;
  TSshConnection& operator=(const TSshConnection&) = delete;

  // The caller's end of the stream (a connected local socket, blocking).
  // Owned by the connection; valid until it is destroyed.
  int Fd() const;
  // Tells the BBS the terminal's new size.
  void Resize(int columns, int rows);
  // The SHA-256 fingerprint of the server's key ("SHA256:...").
  const std::string& Fingerprint() const;

 private:
  class TImpl;
  explicit TSshConnection(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> impl_;
};

}  // namespace tovrik
