/*
 * Makes one outgoing TCP connection at a time and turns the socket's signals into the client's
 * events. Connect creates the socket and starts the timer, and the attempt ends in Opened or, on a
 * socket error or time-out, in Failed. Once open, StartReading lets input be announced, TakeInput
 * drains it, and Lost or Close ends the connection. Handlers may call back into the client, so
 * Opened, Failed and Lost update the state flags before raising OnConnected, OnConnectFailed and
 * OnClosed.
 */
#include "platform/qt/TcpClient.h"

#include <QAbstractEventDispatcher>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "platform/qt/Dialogs.h"

#include <algorithm>

namespace tovrik {

namespace {

std::string Reason(const QTcpSocket& socket) {
  switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError: return "the connection was refused";
    case QAbstractSocket::HostNotFoundError: return "the host was not found";
    case QAbstractSocket::RemoteHostClosedError: return "the host closed the connection";
    default: return socket.errorString().toStdString();
  }
}

// Raises an event of the client so that an escaping exception reaches the error box.
template <class Event, class... Args>
void Raise(const Event& event, Args&&... args) {
  if (event) RunHandler([&] { event(std::forward<Args>(args)...); });
}

}  // namespace

TQtTcpClient::TQtTcpClient(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    if (connecting_) Failed(ConnectTimeoutReason(ConnectTimeoutMs));
  });
}

TQtTcpClient::~TQtTcpClient() {
  // The socket is a child object, deleted only after this body, when the members are gone; its
  // closing signals must not reach the lambdas then.
  if (socket_) QObject::disconnect(socket_, nullptr, this, nullptr);
}

void TQtTcpClient::Connect(const std::string& host, uint16_t port) {
  if (connecting_ || connected_) throw ETcpClientError("Already connected to " + HostAndPortText(host_, port_) + ".");
  // After Lost, socket_ still holds the ended socket so that its last input can be taken; it is
  // let go here.
  Release(false);
  host_ = host;
  port_ = port;
  connecting_ = true;
  reading_ = false;
  lostReason_.clear();
  socket_ = new QTcpSocket(this);
  socket_->setProxy(QNetworkProxy::NoProxy);
  // Input waits in the system once this much is untaken, which slows a fast
  // peer down instead of growing the buffer.
  socket_->setReadBufferSize(kReadLimit);
  QTcpSocket* socket = socket_;
  QObject::connect(socket, &QTcpSocket::connected, this, [this] { Opened(); });
  QObject::connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
    if (connecting_) {
      Failed(Reason(*socket));
    } else if (connected_ && error != QAbstractSocket::RemoteHostClosedError && lostReason_.empty()) {
      // Only the first reason is kept, for the disconnected signal to pass on. If the socket is
      // already unconnected, Lost runs now, and a later disconnected finds connected_ false and
      // does nothing.
      lostReason_ = Reason(*socket);
      if (socket->state() == QAbstractSocket::UnconnectedState) Lost(lostReason_);
    }
  });
  QObject::connect(socket, &QTcpSocket::readyRead, this, [this] {
    if (reading_) Raise(OnDataReady);
  });
  QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { Lost(lostReason_); });
  // A limit of 0 or less becomes 1 ms.
  timer_->start(std::max(ConnectTimeoutMs, 1));
  socket->connectToHost(QString::fromStdString(host), port);
}

void TQtTcpClient::Opened() {
  timer_->stop();
  connecting_ = false;
  connected_ = true;
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  Raise(OnConnected);
}

void TQtTcpClient::Failed(const std::string& reason) {
  timer_->stop();
  connecting_ = false;
  // Released before the event, so that the handler can call Connect again at once.
  Release(false);
  Raise(OnConnectFailed, ConnectFailureText(host_, port_, reason));
}

void TQtTcpClient::Lost(const std::string& reason) {
  if (!connected_) return;
  // What arrived before the end is announced first.
  if (reading_ && socket_->bytesAvailable() > 0) Raise(OnDataReady);
  if (!connected_) return;  // closed by the handler
  connected_ = false;
  reading_ = false;
  Raise(OnClosed, reason);
}

bool TQtTcpClient::StartReading() {
  if (!connected_ || !QAbstractEventDispatcher::instance(thread())) return false;
  reading_ = true;
  // readyRead tells only of new input. If 65536 bytes came before reading_ was set, the buffer is
  // full and no further signal would come, so the waiting bytes need their own announcement.
  AnnounceWaitingInput(
      this, [this] { return socket_; }, [this] { return reading_; }, [this] { Raise(OnDataReady); });
  return true;
}

std::string TQtTcpClient::TakeInput() { return TakeAllInput(socket_); }

std::string TakeAllInput(QIODevice* device) {
  if (!device) return {};
  const QByteArray bytes = device->readAll();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void AnnounceWaitingInput(QObject* context, std::function<QIODevice*()> device, std::function<bool()> reading,
                          std::function<void()> raise) {
  if (!device() || device()->bytesAvailable() <= 0) return;
  // Queued, so raise never runs inside the caller. Input taken in the meantime cancels the
  // announcement, and Qt drops the call if context is destroyed first.
  QMetaObject::invokeMethod(
      context,
      [device, reading, raise] {
        if (reading() && device() && device()->bytesAvailable() > 0) raise();
      },
      Qt::QueuedConnection);
}

void TQtTcpClient::Write(std::string_view bytes) {
  if (!connected_) throw ETcpClientError("Not connected.");
  // A full count means the bytes are queued in the socket, not that the peer has them.
  if (socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    throw ETcpClientError("Could not send to " + HostAndPortText(host_, port_) + ": " + Reason(*socket_) + ".");
}

void TQtTcpClient::Close(bool notifyPeer) {
  timer_->stop();
  // Read before connected_ is cleared; an attempt still connecting is aborted.
  const bool graceful = notifyPeer && connected_;
  connecting_ = false;
  connected_ = false;
  reading_ = false;
  Release(graceful);
}

void TQtTcpClient::Release(bool graceful) {
  QTcpSocket* socket = socket_;
  if (!socket) return;
  socket_ = nullptr;
  // Comes before abort, whose disconnected signal would otherwise end in Lost.
  QObject::disconnect(socket, nullptr, this, nullptr);
  if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
    // The bytes written so far still go out, then the close; the socket goes
    // when it is done (or with the client).
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->flush();  // to the system now: the program may be ending
    socket->disconnectFromHost();
    // A socket already unconnected may send no further disconnected signal to delete it.
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    return;
  }
  socket->abort();
  // Deleted later because Failed can get here from inside one of this socket's own signals.
  socket->deleteLater();
}

}  // namespace tovrik
