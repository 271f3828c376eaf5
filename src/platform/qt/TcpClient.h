// TQtTcpClient: the outgoing TCP connection of the window, on the Qt event loop.
//
// Name lookup and connecting run in the background; an attempt that has not
// succeeded after ConnectTimeoutMs fails with a time-out. The socket goes direct,
// whatever proxy the environment names. Every event is raised from the event loop
// of the thread that created the client, and an exception escaping a handler goes
// to the application's standard error box.
#pragma once

#include <QObject>

#include "platform/TcpClient.h"

class QIODevice;
class QTcpSocket;
class QTimer;

namespace tovrik {

// What the window's connections (TCP, SSH) share on their Qt device: all input
// taken at once, and input that waited before StartReading announced later on
// the event loop (raise runs when the device still holds input then and
// reading() still says so; the device may be gone by then, as device() says).
std::string TakeAllInput(QIODevice* device);
void AnnounceWaitingInput(QObject* context, std::function<QIODevice*()> device, std::function<bool()> reading,
                          std::function<void()> raise);

class TQtTcpClient final : public QObject, public TTcpClient {
 public:
  // The most input the socket holds before it leaves the rest to the system.
  static constexpr qint64 kReadLimit = 64 * 1024;

  explicit TQtTcpClient(QObject* parent = nullptr);
  ~TQtTcpClient() override;

  void Connect(const std::string& host, uint16_t port) override;
  bool Connecting() const override { return connecting_; }
  bool Connected() const override { return connected_; }
  bool StartReading() override;
  std::string TakeInput() override;
  void Write(std::string_view bytes) override;
  void Close(bool notifyPeer) override;

 private:
  void Opened();
  void Failed(const std::string& reason);
  void Lost(const std::string& reason);
  // Lets go of the socket: it is closed (gracefully or not) and deleted later.
  void Release(bool graceful);

  QTcpSocket* socket_ = nullptr;
  QTimer* timer_;
  std::string host_;
  uint16_t port_ = 0;
  bool connecting_ = false;
  bool connected_ = false;
  bool reading_ = false;
  std::string lostReason_;  // why an open connection broke, once known
};

}  // namespace tovrik
