// TFdPort: the communications port on POSIX file descriptors (a connected
// socket, one end of a socket pair, a pair of pipes, standard input and output),
// without any toolkit: the port of tovrik-cli and of the socket-pair tests.
//
// While open, a dispatching thread of its own polls the descriptors and a
// wake-up pipe: it reads while the receive buffer has room, writes the queued
// output, runs the jobs and the 55 ms tick. The descriptors are switched to
// non-blocking while the port is open and given back as they were; the port
// closes them only when it owns them. On a socket the port writes without
// SIGPIPE; a pipe whose reader has gone raises SIGPIPE unless the program
// ignores it.
//
// The end of the input (the peer closed) or a failed read or write ends the
// connection: the carrier drops, OnPortError reports a failure, and the port
// closes itself as SetOpen(false) from the dispatching thread does: on the
// user-interface thread when the port has one (SetUiThread), else on the
// dispatching thread, where the watchers are then told. Handlers that want the
// user-interface thread run on the dispatching thread when there is none.
#pragma once

#include "platform/CustomComPort.h"

#include <atomic>
#include <memory>
#include <thread>

namespace tovrik {

class TFdPort final : public TCustomComPort {
 public:
  TFdPort() = default;
  // readFd and writeFd may be one descriptor (a socket).
  TFdPort(int readFd, int writeFd, bool ownsDescriptors = false);
  ~TFdPort() override;  // closes without telling the watchers psClosing or psClosed

  // While closed; raises std::logic_error while open.
  void SetDescriptors(int readFd, int writeFd, bool ownsDescriptors = false);
  int ReadFd() const { return readFd_; }
  int WriteFd() const { return writeFd_; }

  // Opening raises EPortError(ecNotOpen) when a descriptor is not open, and
  // std::logic_error on the dispatching thread (from a psClosed watcher there).
  void SetOpen(bool open) override;

 private:
  struct TWaker;

  void Run();
  void Stop();
  void FinishOnDispatcher();
  void ReleaseDescriptors();
  void CloseOnDispatcher() override;

  int readFd_ = -1;
  int writeFd_ = -1;
  bool owns_ = false;
  int readFlags_ = 0;
  int writeFlags_ = 0;
  std::shared_ptr<TWaker> waker_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closeHere_{false};  // close on the dispatching thread itself
  std::atomic<bool> closing_{false};    // taken by whichever thread closes the port
};

}  // namespace tovrik
