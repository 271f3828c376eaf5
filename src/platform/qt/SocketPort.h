// TSocketPort: the communications port on a TCP connection, the port the terminal
// and the file-transfer engine work on (ComPort.h states what every port does).
//
// The dispatching thread is a thread of the port's own, started by opening and
// stopped by closing; it owns the socket. The user-interface thread is the
// thread that created the port: hdMainThread and hdPosted handlers, the
// published events and the port-state watchers run there. Triggers outlive a
// close and reopen.
//
// Open binds the socket at once, so LocalPort is known as soon as Open returns and
// before the connection is made; the connection itself completes later (carrier).
// Bytes written before it completes wait in the output queue. When the peer closes
// or the connection fails, OnPortError is raised (for a failure) and the port
// closes itself. The socket never goes through a proxy, whatever the environment
// says.
#pragma once

#include "platform/CustomComPort.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class QThread;

namespace tovrik {

enum TDeviceLayer : uint8_t { dlSocket };

class TSocketPort : public QObject, public TCustomComPort {
 public:
  explicit TSocketPort(QObject* parent = nullptr);
  ~TSocketPort() override;  // closes without telling the watchers psClosing or psClosed

  // ---- settings --------------------------------------------------------------
  const std::string& WsAddress() const { return wsAddress_; }
  void SetWsAddress(const std::string& address) { wsAddress_ = address; }
  // A port number, 1 to 65535, as text.
  const std::string& WsPort() const { return wsPort_; }
  void SetWsPort(const std::string& port) { wsPort_ = port; }
  TDeviceLayer DeviceLayer() const { return dlSocket; }

  // ---- state -----------------------------------------------------------------
  // Opening raises EPortError when the address or port is unusable or the socket
  // cannot be bound; nothing is left open then.
  void SetOpen(bool open) override;
  // The port number of this port's own socket while open, else 0.
  uint16_t LocalPort() const { return localPort_; }

 private:
  class TWorker;
  struct TWaker {
    std::mutex Lock;
    TWorker* Worker = nullptr;
  };

  void Stop();

  std::string wsAddress_;
  std::string wsPort_;
  uint16_t localPort_ = 0;
  QThread* thread_ = nullptr;
  TWorker* worker_ = nullptr;
  std::shared_ptr<TWaker> waker_;  // how writers on any thread reach the worker
};

}  // namespace tovrik
