#include "platform/qt/SocketPort.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrik {

namespace {

// What the socket buffers of its own before it stops reading the connection, and
// the largest single read into the port's buffer.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

}  // namespace

// Lives on the dispatching thread and owns the socket there.
class TSocketPort::TWorker : public QObject {
 public:
  explicit TWorker(TSocketPort* port) : port_(port), buffer_(kSocketReadBuffer) {}

  // Creates and binds the socket; returns its local port, or 0 with error set.
  uint16_t Bind(const QString& host, std::string& error) {
    port_->dispatcher_.SetDispatchingThread(std::this_thread::get_id());
    socket_ = new QTcpSocket(this);
    socket_->setProxy(QNetworkProxy::NoProxy);
    socket_->setReadBufferSize(kSocketReadBuffer);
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
    QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { ReadAvailable(); });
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

  // Called from any thread: output, a job or room for reading is waiting.
  void PostWake() {
    if (wakePosted_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { Woken(); }, Qt::QueuedConnection);
  }

  // Runs what is left to run and sends what is still queued, then closes the
  // socket.
  void Shutdown() {
    if (timer_) timer_->stop();
    port_->dispatcher_.FinishJobs();
    if (socket_) {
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
    port_->dispatcher_.SetDispatchingThread(std::thread::id());
  }

 private:
  void Woken() {
    wakePosted_ = false;
    port_->dispatcher_.RunJobs();
    Flush();
    ReadAvailable();
  }

  // Reads what the socket holds while the port's buffer has room; the rest waits
  // in the socket (which then stops reading the connection) until the reader has
  // caught up and wakes this worker again.
  void ReadAvailable() {
    if (!socket_) return;
    while (socket_->bytesAvailable() > 0) {
      const size_t room = port_->dispatcher_.ReceiveRoom();
      if (room == 0) return;
      const qint64 n = socket_->read(buffer_.data(), static_cast<qint64>(std::min(room, buffer_.size())));
      if (n <= 0) return;
      port_->dispatcher_.Received(std::string_view(buffer_.data(), static_cast<size_t>(n)));
      if (!socket_) return;
    }
  }

  // Hands every queued block to the socket, one write each, once connected.
  void Flush() {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    std::string block;
    bool wrote = false;
    while (port_->dispatcher_.TakeOutput(block)) {
      socket_->write(block.data(), static_cast<qint64>(block.size()));
      wrote = true;
    }
    if (wrote) socket_->flush();
    Report();
  }

  void Report() {
    const bool connected = socket_->state() == QAbstractSocket::ConnectedState;
    port_->dispatcher_.TransportChanged(static_cast<size_t>(socket_->bytesToWrite()), connected);
  }

  void Ended(const std::string& error) {
    if (ended_) return;
    ended_ = true;
    port_->dispatcher_.TransportChanged(0, false);
    port_->ConnectionEnded(error);
  }

  TSocketPort* port_;
  QTcpSocket* socket_ = nullptr;
  QTimer* timer_ = nullptr;
  std::vector<char> buffer_;
  std::atomic<bool> wakePosted_{false};
  bool ended_ = false;
};

TSocketPort::TSocketPort(QObject* parent) : QObject(parent) {
  SetUiThread([this](std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); },
              [this] { return QThread::currentThread() == thread(); });
}

TSocketPort::~TSocketPort() { Stop(); }

void TSocketPort::SetOpen(bool open) {
  if (!open && OnDispatcherThread()) {
    // The dispatching thread cannot wait for its own end: the creating thread
    // closes the port as soon as it is free.
    CloseLater();
    return;
  }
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
  thread_ = new QThread;
  worker_ = new TWorker(this);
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
  dispatcher_.SetWake([waker = waker_] {
    std::lock_guard lk(waker->Lock);
    if (waker->Worker) waker->Worker->PostWake();
  });
  QMetaObject::invokeMethod(worker_, [worker, host, port] { worker->Connect(host, static_cast<uint16_t>(port)); },
                            Qt::QueuedConnection);
  dispatcher_.NotifyPortState(psOpen);
}

void TSocketPort::Stop() {
  if (!thread_) return;
  dispatcher_.BeginShutdown();  // a dispatching thread waiting for this one stops waiting
  dispatcher_.SetWake(nullptr);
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

}  // namespace tovrik
