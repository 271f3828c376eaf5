#include "platform/qt/TcpServer.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

namespace tovrik {

namespace {

std::vector<std::string_view> HostEntries(std::string_view list) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < list.size()) {
    const size_t end = list.find_first_of(",; \t", i);
    const size_t stop = end == std::string_view::npos ? list.size() : end;
    if (stop > i) out.push_back(list.substr(i, stop - i));
    i = stop + 1;
  }
  return out;
}

bool HostListed(std::string_view list, std::string_view address) {
  for (std::string_view entry : HostEntries(list)) {
    if (entry == "ALL" || entry == "all" || entry == address) return true;
    if (entry.back() == '.' && address.starts_with(entry)) return true;
  }
  return false;
}

// 127.0.0.1 however the socket reports it (plain or IPv4-mapped).
std::string AddressText(const QHostAddress& address) {
  bool v4 = false;
  const quint32 ip = address.toIPv4Address(&v4);
  return (v4 ? QHostAddress(ip) : address).toString().toStdString();
}

}  // namespace

bool HostAllowed(std::string_view hostsAllow, std::string_view hostsDeny, std::string_view address) {
  if (HostListed(hostsAllow, address)) return true;
  return !HostListed(hostsDeny, address);
}

TTcpServer::TTcpServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
  server_->setProxy(QNetworkProxy::NoProxy);
  QObject::connect(server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = server_->nextPendingConnection()) Accept(s);
  });
}

TTcpServer::~TTcpServer() { SetActive(false); }

void TTcpServer::SetStatusEvent(TServerStatusType type, bool on) {
  // Each type's enum value is its bit number: clearing stProgress (2) turns the mask 7 into 3.
  if (on) statusEvents_ |= 1u << type;
  else statusEvents_ &= ~(1u << type);
}

bool TTcpServer::Active() const { return server_->isListening(); }

uint16_t TTcpServer::ServerPort() const { return server_->isListening() ? server_->serverPort() : 0; }

void TTcpServer::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    server_->close();
    // The map is emptied and the handlers are disconnected before abort(), so stopping raises no
    // stDisconnect and Dropped does not run for these sockets.
    const auto clients = clients_;
    clients_.clear();
    for (auto& [id, socket] : clients) {
      QObject::disconnect(socket, nullptr, this, nullptr);
      socket->abort();
      socket->deleteLater();
    }
    return;
  }
  const QHostAddress loopback(QHostAddress::LocalHost);
  if (server_->listen(loopback, listenPort_)) return;
  // Only a port already in use leads to the second attempt; port 0 lets the system choose, and
  // listenPort_ keeps the requested number.
  if (fallBack_ && listenPort_ != 0 && server_->serverError() == QAbstractSocket::AddressInUseError &&
      server_->listen(loopback, 0))
    return;
  throw ETcpServerError("Could not listen on 127.0.0.1 port " + std::to_string(listenPort_) + ": " +
                        server_->errorString().toStdString());
}

void TTcpServer::Accept(QTcpSocket* socket) {
  const bool allowed = HostAllowed(hostsAllow_, hostsDeny_, AddressText(socket->peerAddress())) &&
                       (allowedPeerPort_ == 0 || socket->peerPort() == allowedPeerPort_) &&
                       (maxClients_ <= 0 || static_cast<int>(clients_.size()) < maxClients_);
  if (!allowed) {
    ++refused_;
    socket->abort();
    socket->deleteLater();
    return;
  }
  // Numbers keep rising even across a stop and restart, so an old one finds no entry rather than a
  // later client.
  const TServerSocket id = nextId_++;
  clients_[id] = socket;
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  QObject::connect(socket, &QTcpSocket::readyRead, this, [this, id, socket] {
    const QByteArray chunk = socket->readAll();
    // The view covers the local chunk, so a handler must copy whatever it keeps after returning.
    if (!chunk.isEmpty() && OnReadLine)
      OnReadLine(*this, id, std::string_view(chunk.constData(), static_cast<size_t>(chunk.size())));
  });
  QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
    if (StatusEvent(stProgress) && OnStatus) OnStatus(*this, id, stProgress);
  });
  QObject::connect(socket, &QTcpSocket::disconnected, this, [this, id] { Dropped(id); });
  // Raised last, so a handler can already send to or disconnect the new client.
  if (StatusEvent(stConnect) && OnStatus) OnStatus(*this, id, stConnect);
}

void TTcpServer::Dropped(TServerSocket id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  QTcpSocket* socket = it->second;
  clients_.erase(it);
  QObject::disconnect(socket, nullptr, this, nullptr);
  // Deletion waits for the event loop because this runs inside the socket's own disconnected
  // signal.
  socket->deleteLater();
  if (StatusEvent(stDisconnect) && OnStatus) OnStatus(*this, id, stDisconnect);
}

void TTcpServer::ReadNow(TServerSocket id) {
  const auto it = clients_.find(id);
  // A zero timeout polls without blocking; arriving data emits readyRead, which runs the handler
  // set in Accept.
  if (it != clients_.end()) it->second->waitForReadyRead(0);
}

std::vector<TServerSocket> TTcpServer::Clients() const {
  std::vector<TServerSocket> out;
  for (const auto& [id, socket] : clients_) out.push_back(id);
  return out;
}

uint16_t TTcpServer::PeerPort(TServerSocket socket) const {
  auto it = clients_.find(socket);
  return it == clients_.end() ? 0 : it->second->peerPort();
}

bool TTcpServer::SendToSocket(TServerSocket socket, std::string_view bytes) {
  auto it = clients_.find(socket);
  if (it == clients_.end()) return false;
  if (bytes.empty()) return true;
  // Out at once, not when the event loop next looks at the socket: the user-
  // interface thread may be busy for a while after sending.
  it->second->write(bytes.data(), static_cast<qint64>(bytes.size()));
  it->second->flush();
  return true;
}

size_t TTcpServer::PendingOutput(TServerSocket socket) const {
  auto it = clients_.find(socket);
  return it == clients_.end() ? 0 : static_cast<size_t>(it->second->bytesToWrite());
}

void TTcpServer::Disconnect(TServerSocket socket) {
  auto it = clients_.find(socket);
  // Qt writes out pending bytes before closing, and the entry stays in clients_ until the
  // disconnected signal reaches Dropped.
  if (it != clients_.end()) it->second->disconnectFromHost();
}

}  // namespace tovrik
