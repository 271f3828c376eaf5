#include "platform/qt/SocketPort.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <charconv>
#include <mutex>

namespace tovrik {

// Lives on the dispatching thread and owns the socket there.
class TSocketPort::TWorker : public QObject {
 public:
  TWorker(TSocketPort* port, unsigned session) : port_(port), session_(session) {}

  // Creates and binds the socket; returns its local port, or 0 with error set.
  uint16_t Bind(const QString& host, std::string& error) {
    socket_ = new QTcpSocket(this);
    QHostAddress target(host);
    const bool loopback = host.compare("localhost", Qt::CaseInsensitive) == 0 || target.isLoopback();
    if (!socket_->bind(loopback ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::Any), 0)) {
      error = socket_->errorString().toStdString();
      return 0;
    }
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket_, &QTcpSocket::connected, this, [this] {
      Report();
      Flush();
    });
    QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] {
      const QByteArray bytes = socket_->readAll();
      port_->dispatcher_.Received(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    });
    QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this] { Report(); });
    QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] { Ended(std::string()); });
    QObject::connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
      Ended(e == QAbstractSocket::RemoteHostClosedError ? std::string() : socket_->errorString().toStdString());
    });
    timer_ = new QTimer(this);
    timer_->setInterval(static_cast<int>(kMsPerTick));
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
      Report();
      port_->dispatcher_.Tick();
    });
    timer_->start();
    return socket_->localPort();
  }

  void Connect(const QString& host, uint16_t port) { socket_->connectToHost(host, port); }

  // Hands every queued block to the socket, one write each, once connected.
  void Flush() {
    flushPosted_ = false;
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    std::string block;
    while (port_->dispatcher_.TakeOutput(block)) {
      socket_->write(block.data(), static_cast<qint64>(block.size()));
      socket_->flush();
    }
    Report();
  }

  // Called from any writer's thread.
  void PostFlush() {
    if (flushPosted_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { Flush(); }, Qt::QueuedConnection);
  }

  // Sends what is still queued, then closes the socket.
  void Shutdown() {
    if (timer_) timer_->stop();
    if (!socket_) return;
    QObject::disconnect(socket_, nullptr, this, nullptr);
    if (socket_->state() == QAbstractSocket::ConnectedState) {
      std::string block;
      while (port_->dispatcher_.TakeOutput(block)) socket_->write(block.data(), static_cast<qint64>(block.size()));
      while (socket_->bytesToWrite() > 0 && socket_->waitForBytesWritten(1000)) {
      }
      socket_->disconnectFromHost();
    }
    socket_->abort();
    delete socket_;
    socket_ = nullptr;
  }

 private:
  void Report() {
    const bool connected = socket_->state() == QAbstractSocket::ConnectedState;
    port_->dispatcher_.TransportChanged(static_cast<size_t>(socket_->bytesToWrite()), connected);
  }

  void Ended(const std::string& error) {
    if (ended_) return;
    ended_ = true;
    port_->dispatcher_.TransportChanged(0, false);
    QPointer<TSocketPort> port(port_);
    const unsigned session = session_;
    QMetaObject::invokeMethod(
        port_,
        [port, session, error] {
          if (port) port->ConnectionEnded(session, error);
        },
        Qt::QueuedConnection);
  }

  TSocketPort* port_;
  unsigned session_;
  QTcpSocket* socket_ = nullptr;
  QTimer* timer_ = nullptr;
  std::atomic<bool> flushPosted_{false};
  bool ended_ = false;
};

TSocketPort::TSocketPort(QObject* parent) : QObject(parent) {
  dispatcher_.SetMainThread(
      [this](std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); },
      [this] { return QThread::currentThread() == thread(); });
  // The published events are the port's own main-thread handler, the first one.
  dispatcher_.AttachTriggerHandler(
      [this](const TPortEvent& ev) {
        if (OnTrigger) OnTrigger(*this, ev.Msg, ev.TriggerHandle, ev.Data);
        switch (ev.Msg) {
          case tmAvail:
            if (OnTriggerAvail) OnTriggerAvail(*this, ev.Data);
            break;
          case tmData:
            if (OnTriggerData) OnTriggerData(*this, ev.TriggerHandle);
            break;
          case tmTimer:
            if (OnTriggerTimer) OnTriggerTimer(*this, ev.TriggerHandle);
            break;
          case tmStatus:
            if (OnTriggerStatus) OnTriggerStatus(*this, ev.TriggerHandle);
            break;
        }
      },
      hdMainThread);
}

TSocketPort::~TSocketPort() { Stop(); }

void TSocketPort::SetOpen(bool open) {
  if (open == Open()) return;
  if (!open) {
    dispatcher_.NotifyPortState(psClosing);
    Stop();
    dispatcher_.NotifyPortState(psClosed);
    return;
  }

  unsigned port = 0;
  const char* first = wsPort_.data();
  const char* last = first + wsPort_.size();
  const auto [end, ec] = std::from_chars(first, last, port);
  if (wsAddress_.empty() || wsPort_.empty() || ec != std::errc() || end != last || port == 0 || port > 65535)
    throw EPortError(ecNoAddress, "No address to connect to: \"" + wsAddress_ + "\" port \"" + wsPort_ + "\"");

  const QString host = QString::fromStdString(wsAddress_);
  dispatcher_.Opened();
  ++session_;
  thread_ = new QThread;
  worker_ = new TWorker(this, session_);
  worker_->moveToThread(thread_);
  thread_->start();
  std::string error;
  uint16_t local = 0;
  QMetaObject::invokeMethod(worker_, [&] { local = worker_->Bind(host, error); }, Qt::BlockingQueuedConnection);
  if (local == 0) {
    Stop();
    throw EPortError(ecConnectFailed, "Could not open the socket: " + error);
  }
  localPort_ = local;
  TWorker* worker = worker_;
  waker_ = std::make_shared<TWaker>();
  waker_->Worker = worker;
  dispatcher_.SetOutputReady([waker = waker_] {
    std::lock_guard lk(waker->Lock);
    if (waker->Worker) waker->Worker->PostFlush();
  });
  QMetaObject::invokeMethod(worker_, [worker, host, port] { worker->Connect(host, static_cast<uint16_t>(port)); },
                            Qt::QueuedConnection);
  dispatcher_.NotifyPortState(psOpen);
}

void TSocketPort::Stop() {
  if (!thread_) return;
  dispatcher_.BeginShutdown();  // a dispatching thread waiting for this one stops waiting
  dispatcher_.SetOutputReady(nullptr);
  if (waker_) {
    std::lock_guard lk(waker_->Lock);  // a writer on another thread may still hold the old wake-up
    waker_->Worker = nullptr;
  }
  waker_.reset();
  TWorker* worker = worker_;
  QMetaObject::invokeMethod(worker_, [worker] { worker->Shutdown(); }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  delete worker_;
  delete thread_;
  worker_ = nullptr;
  thread_ = nullptr;
  localPort_ = 0;
  dispatcher_.Closed();
}

void TSocketPort::ConnectionEnded(unsigned session, const std::string& error) {
  if (session != session_ || !Open()) return;
  if (!error.empty() && OnPortError) OnPortError(*this, error);
  SetOpen(false);
}

}  // namespace tovrik
