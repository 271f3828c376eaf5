// TTcpServer: a small TCP server on the loopback interface. Every received chunk
// is one read event; clients are told apart by a number (TServerSocket). All
// events come on the thread that created the server, from its event loop.
//
// The server never goes through a proxy, whatever the environment says.
//
// A client is accepted only when its address passes the host lists, its port is
// AllowedPeerPort (when set) and MaxClients leaves room; any other connection is
// closed at once, before a single byte is read or sent.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace tovrik {

enum TServerStatusType : uint8_t { stConnect, stDisconnect, stProgress };

// A client of the server; 0 is none.
using TServerSocket = int;

class ETcpServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Host-list rule: an address in HostsAllow is accepted; else one in HostsDeny is
// refused; else it is accepted. Entries are separated by commas, semicolons or
// blanks; "ALL" matches every address, an entry ending in "." every address that
// starts with it, any other entry the address itself.
bool HostAllowed(std::string_view hostsAllow, std::string_view hostsDeny, std::string_view address);

class TTcpServer : public QObject {
 public:
  static constexpr const char* kVersion = "1.0";

  explicit TTcpServer(QObject* parent = nullptr);
  ~TTcpServer() override;

  // ---- settings --------------------------------------------------------------
  uint16_t ListenPort() const { return listenPort_; }
  void SetListenPort(uint16_t port) { listenPort_ = port; }
  // When ListenPort is taken, listen on a free port instead (see ServerPort).
  bool FallBackToFreePort() const { return fallBack_; }
  void SetFallBackToFreePort(bool on) { fallBack_ = on; }
  // 0: no limit.
  int MaxClients() const { return maxClients_; }
  void SetMaxClients(int count) { maxClients_ = count; }
  const std::string& HostsAllow() const { return hostsAllow_; }
  void SetHostsAllow(const std::string& hosts) { hostsAllow_ = hosts; }
  const std::string& HostsDeny() const { return hostsDeny_; }
  void SetHostsDeny(const std::string& hosts) { hostsDeny_ = hosts; }
  // Only a client connecting from this port is accepted; 0 accepts any port.
  uint16_t AllowedPeerPort() const { return allowedPeerPort_; }
  void SetAllowedPeerPort(uint16_t port) { allowedPeerPort_ = port; }
  // Which status events are raised; all three by default.
  bool StatusEvent(TServerStatusType type) const { return statusEvents_ & (1u << type); }
  void SetStatusEvent(TServerStatusType type, bool on);
  // Stored for whoever reads it; the server runs no timer.
  int TimerInterval() const { return timerInterval_; }
  void SetTimerInterval(int ms) { timerInterval_ = ms; }
  const char* Version() const { return kVersion; }

  // ---- state -----------------------------------------------------------------
  bool Active() const;
  // Starts listening on 127.0.0.1 (ETcpServerError when that fails) or stops,
  // closing every client.
  void SetActive(bool active);
  // The port actually listened on, 0 when not active.
  uint16_t ServerPort() const;

  std::vector<TServerSocket> Clients() const;
  // The client's own port number, 0 for an unknown client.
  uint16_t PeerPort(TServerSocket socket) const;
  // Connections closed at once because they were not allowed.
  int RefusedCount() const { return refused_; }

  // Sends the bytes to the client (what the socket does not take at once follows
  // from the event loop); false when there is no such client.
  bool SendToSocket(TServerSocket socket, std::string_view bytes);
  // Bytes sent to the client that the system has not taken yet (0 for an
  // unknown client); stProgress follows each time some are taken.
  size_t PendingOutput(TServerSocket socket) const;
  void Disconnect(TServerSocket socket);
  // Takes what the client has sent and the system holds now, and raises
  // OnReadLine for it before returning (nothing when there is none).
  void ReadNow(TServerSocket socket);

  // ---- events ------------------------------------------------------------------
  std::function<void(TTcpServer&, TServerSocket, TServerStatusType)> OnStatus;
  std::function<void(TTcpServer&, TServerSocket, std::string_view chunk)> OnReadLine;

 private:
  void Accept(QTcpSocket* socket);
  void Dropped(TServerSocket id);

  QTcpServer* server_;
  uint16_t listenPort_ = 0;
  bool fallBack_ = false;
  int maxClients_ = 0;
  std::string hostsAllow_;
  std::string hostsDeny_;
  uint16_t allowedPeerPort_ = 0;
  unsigned statusEvents_ = 0b111;
  int timerInterval_ = 500;
  int refused_ = 0;
  TServerSocket nextId_ = 1;
  std::map<TServerSocket, QTcpSocket*> clients_;
};

}  // namespace tovrik
