#include "ssh/qt/SshClient.h"

#include <QLocalSocket>
#include <QPointer>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/qt/Dialogs.h"
#include "platform/qt/TcpClient.h"

namespace tovrik {

namespace {

constexpr qint64 kReadBufferBytes = 64 * 1024;

template <class Event, class... Args>
void Raise(const Event& event, Args&&... args) {
  if (event) RunHandler([&] { event(std::forward<Args>(args)...); });
}

}  // namespace

// One connection attempt, shared by the client and its thread. The thread asks
// its questions through Ask, which queues them to the client's thread and waits
// for the answer; an attempt given up (Close, the client destroyed) answers every
// question with "no" at once, so that the thread always ends.
struct TQtSshClient::TAttempt {
  std::mutex Lock;
  std::condition_variable Answered;
  bool GivenUp = false;
  std::thread Thread;

  template <class T>
  T Ask(QObject* context, std::function<T()> question, T refusal) {
    std::optional<T> answer;
    {
      std::lock_guard lk(Lock);
      if (GivenUp) return refusal;
    }
    QMetaObject::invokeMethod(
        context,
        [this, question, &answer] {
          T value = question();
          std::lock_guard lk(Lock);
          answer = std::move(value);
          Answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lk(Lock);
    Answered.wait(lk, [&] { return answer.has_value() || GivenUp; });
    return answer ? std::move(*answer) : refusal;
  }

  void GiveUp() {
    std::lock_guard lk(Lock);
    GivenUp = true;
    Answered.notify_all();
  }
};

TQtSshClient::TQtSshClient(TSshOptions Options, TSshPrompts Prompts, QObject* Parent)
    : QObject(Parent), options_(std::move(Options)), prompts_(std::move(Prompts)) {}

TQtSshClient::~TQtSshClient() { Close(false); }

void TQtSshClient::Connect(const std::string& host, uint16_t port) {
  if (connecting_ || connected_) throw ETcpClientError("Already connected to " + HostAndPortText(host, port) + ".");
  Release();
  connecting_ = true;
  reading_ = false;
  TSshOptions options = options_;
  options.Host = host;
  options.Port = port;
  options.ConnectTimeoutMs = ConnectTimeoutMs;

  auto attempt = std::make_shared<TAttempt>();
  attempt_ = attempt;
  // The questions run here, on the client's thread; a client gone by then says no.
  QPointer<TQtSshClient> self(this);
  TSshPrompts asked;
  asked.AcceptNewHostKey = [attempt, self, prompts = prompts_](const std::string& h, const std::string& fingerprint) {
    return attempt->Ask<bool>(
        self.data(), [=] { return self && prompts.AcceptNewHostKey && prompts.AcceptNewHostKey(h, fingerprint); },
        false);
  };
  asked.Password = [attempt, self, prompts = prompts_](const std::string& prompt) {
    return attempt->Ask<std::optional<std::string>>(
        self.data(),
        [=]() -> std::optional<std::string> {
          if (!self || !prompts.Password) return std::nullopt;
          return prompts.Password(prompt);
        },
        std::nullopt);
  };
  attempt->Thread = std::thread([attempt, self, options, asked] {
    std::unique_ptr<TSshConnection> connection;
    std::string error;
    try {
      connection = TSshConnection::Open(options, asked);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Handed to the client's thread; dropped (and closed) when the client has
    // given the attempt up meanwhile.
    auto holder = std::make_shared<std::unique_ptr<TSshConnection>>(std::move(connection));
    QMetaObject::invokeMethod(
        self.data(),
        [attempt, self, holder, error] {
          if (!self || self->attempt_ != attempt) return;
          self->attempt_.reset();
          attempt->Thread.join();
          if (!*holder) {
            self->Failed(error);
            return;
          }
          self->Opened(std::move(*holder));
        },
        Qt::QueuedConnection);
  });
}

void TQtSshClient::Opened(std::unique_ptr<TSshConnection> connection) {
  connecting_ = false;
  const int fd = fcntl(connection->Fd(), F_DUPFD_CLOEXEC, 0);
  connection_ = std::move(connection);
  socket_ = new QLocalSocket(this);
  if (fd < 0 || !socket_->setSocketDescriptor(fd)) {
    if (fd >= 0) close(fd);
    Release();
    Raise(OnConnectFailed, std::string("Could not use the SSH connection."));
    return;
  }
  connected_ = true;
  // What a fast BBS sends waits in the channel, not in memory here.
  socket_->setReadBufferSize(kReadBufferBytes);
  QObject::connect(socket_, &QLocalSocket::readyRead, this, [this] {
    if (reading_) Raise(OnDataReady);
  });
  QObject::connect(socket_, &QLocalSocket::disconnected, this, [this] { Lost(); });
  Raise(OnConnected);
}

void TQtSshClient::Failed(const std::string& reason) {
  connecting_ = false;
  Release();
  Raise(OnConnectFailed, reason);
}

void TQtSshClient::Lost() {
  if (!connected_) return;
  if (reading_ && socket_->bytesAvailable() > 0) Raise(OnDataReady);
  if (!connected_) return;
  connected_ = false;
  reading_ = false;
  Raise(OnClosed, std::string());
}

bool TQtSshClient::StartReading() {
  if (!connected_) return false;
  reading_ = true;
  AnnounceWaitingInput(
      this, [this] { return socket_; }, [this] { return reading_; }, [this] { Raise(OnDataReady); });
  return true;
}

std::string TQtSshClient::TakeInput() { return TakeAllInput(socket_); }

void TQtSshClient::Write(std::string_view bytes) {
  if (!connected_) throw ETcpClientError("Not connected.");
  if (socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    throw ETcpClientError("Could not send on the SSH connection.");
}

void TQtSshClient::Resize(int columns, int rows) {
  if (connection_) connection_->Resize(columns, rows);
}

void TQtSshClient::Close(bool notifyPeer) {
  if (connected_ && notifyPeer && socket_) socket_->flush();
  connecting_ = false;
  connected_ = false;
  reading_ = false;
  Release();
}

void TQtSshClient::Release() {
  if (attempt_) {
    // The thread ends on its own (its questions are answered "no" now, and the
    // handshake has its time-out); it owns what it opens until it ends.
    attempt_->GiveUp();
    attempt_->Thread.detach();
    attempt_.reset();
  }
  if (socket_) {
    QObject::disconnect(socket_, nullptr, this, nullptr);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
  }
  connection_.reset();
}

}  // namespace tovrik
