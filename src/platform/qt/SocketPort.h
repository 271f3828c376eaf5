// TSocketPort: the communications port on a TCP connection, the port the terminal
// and the file-transfer engine work on.
//
// Threads. The port has a dispatching thread of its own, started by Open and
// stopped by closing. It owns the socket: it reads it, scans every received byte
// for the data triggers, runs the 55 ms tick of the timer and status triggers,
// and writes the queued output. Trigger events are delivered from that thread:
//  - handlers attached with hdDispatcher run on it (the transfer engine's step
//    routine, which keeps working while the user-interface thread is busy in a
//    modal dialog or a paint, and reports to that thread with waits of its own);
//  - handlers attached with hdMainThread (the default; the terminal's data
//    handler, the published OnTrigger... events) run on the thread that created
//    the port, while the dispatching thread waits for each at most 3000 ms; a
//    call that has not started by then is dropped (waiting bytes are announced
//    again on the next tick).
// Everything else (reading, writing, triggers, handlers) may be called from any
// thread; the trigger list and buffers sit behind the port's one lock, which is
// never held while a handler runs. Port-state watchers are told on the creating
// thread: psOpen once opened, psClosing while still open (output written then
// still goes out) and psClosed once closed. Triggers outlive a close and reopen.
//
// Open binds the socket at once, so LocalPort is known as soon as Open returns and
// before the connection is made; the connection itself completes later (carrier).
// Bytes written before it completes wait in the output queue. When the peer closes
// or the connection fails, OnPortError is raised (for a failure) and the port
// closes itself.
#pragma once

#include "platform/PortDispatcher.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QThread;

namespace tovrik {

enum TDeviceLayer : uint8_t { dlSocket };

// Same order as the terminal's parity values.
enum class TParity : uint8_t { pNone, pOdd, pEven, pMark, pSpace };

class TSocketPort : public QObject {
 public:
  explicit TSocketPort(QObject* parent = nullptr);
  ~TSocketPort() override;  // closes without notifying the watchers

  // ---- settings --------------------------------------------------------------
  const std::string& WsAddress() const { return wsAddress_; }
  void SetWsAddress(const std::string& address) { wsAddress_ = address; }
  // A port number, 1 to 65535, as text.
  const std::string& WsPort() const { return wsPort_; }
  void SetWsPort(const std::string& port) { wsPort_ = port; }
  TDeviceLayer DeviceLayer() const { return dlSocket; }

  // Line settings are kept for whoever reads them; a socket has no line.
  int32_t Baud() const { return baud_; }
  void SetBaud(int32_t baud) { baud_ = baud; }
  TParity Parity() const { return parity_; }
  void SetParity(TParity parity) { parity_ = parity; }
  int DataBits() const { return dataBits_; }
  void SetDataBits(int bits) { dataBits_ = bits; }
  int StopBits() const { return stopBits_; }
  void SetStopBits(int bits) { stopBits_ = bits; }

  // Users may open the port when they need it.
  bool AutoOpen() const { return autoOpen_; }
  void SetAutoOpen(bool on) { autoOpen_ = on; }

  // Dispatch log, kept in memory; LogName is where DumpLog writes it. The trace
  // file name is stored only: the port writes no trace.
  bool Logging() const { return dispatcher_.Logging(); }
  void SetLogging(bool on) { dispatcher_.SetLogging(on); }
  const std::string& LogName() const { return logName_; }
  void SetLogName(const std::string& name) { logName_ = name; }
  const std::string& TraceName() const { return traceName_; }
  void SetTraceName(const std::string& name) { traceName_ = name; }
  bool DumpLog() const { return dispatcher_.DumpLog(logName_); }

  // ---- state -----------------------------------------------------------------
  bool Open() const { return dispatcher_.IsOpen(); }
  // Opening raises EPortError when the address or port is unusable or the socket
  // cannot be bound; nothing is left open then.
  void SetOpen(bool open);
  // The port number of this port's own socket while open, else 0.
  uint16_t LocalPort() const { return localPort_; }
  bool CarrierPresent() const { return dispatcher_.CarrierPresent(); }

  // The first terminal attached to the port: an identity only, never dereferenced.
  const void* MasterTerminal() const { return master_; }
  void SetMasterTerminal(const void* terminal) { master_ = terminal; }

  int WatchPortState(TPortStateWatcher watcher) { return dispatcher_.WatchPortState(std::move(watcher)); }
  void UnwatchPortState(int id) { dispatcher_.UnwatchPortState(id); }

  // ---- data --------------------------------------------------------------------
  size_t InBuffUsed() const { return dispatcher_.InBuffUsed(); }
  bool InputReady() const { return dispatcher_.InputReady(); }
  uint8_t ReadByte() { return dispatcher_.ReadByte(); }
  size_t ReadBlock(void* dest, size_t count) { return dispatcher_.ReadBlock(dest, count); }
  void DiscardInput() { dispatcher_.DiscardInput(); }
  // Raise EPortError(-103) while the port is closed.
  void WriteByte(uint8_t byte) { dispatcher_.WriteByte(byte); }
  void WriteBlock(const void* data, size_t count) { dispatcher_.WriteBlock(data, count); }
  size_t PendingOutputCount() const { return dispatcher_.PendingOutputCount(); }
  void DiscardOutput() { dispatcher_.DiscardOutput(); }
  // A socket has no break signal and no RTS line.
  void SendLineBreak(int /*ticks*/) {}
  void SetRTS(bool /*on*/) {}

  // ---- triggers ------------------------------------------------------------------
  uint16_t AddStringTrigger(std::string_view data, bool ignoreCase) {
    return dispatcher_.AddStringTrigger(data, ignoreCase);
  }
  uint16_t NewTimerTrigger() { return dispatcher_.NewTimerTrigger(); }
  void ArmTimerTrigger(uint16_t handle, int64_t ticks, bool activate) {
    dispatcher_.ArmTimerTrigger(handle, ticks, activate);
  }
  int64_t TimerTicksLeft(uint16_t handle) const { return dispatcher_.TimerTicksLeft(handle); }
  uint16_t NewStatusTrigger(TStatusKind kind) { return dispatcher_.NewStatusTrigger(kind); }
  void ArmStatusTrigger(uint16_t handle, uint32_t value, bool activate) {
    dispatcher_.ArmStatusTrigger(handle, value, activate);
  }
  void DropTrigger(uint16_t handle) { dispatcher_.DropTrigger(handle); }
  void SetAvailThreshold(size_t count) { dispatcher_.SetAvailThreshold(count); }

  int AttachTriggerHandler(TTriggerHandler handler, THandlerThread thread = hdMainThread) {
    return dispatcher_.AttachTriggerHandler(std::move(handler), thread);
  }
  void DetachTriggerHandler(int id) { dispatcher_.DetachTriggerHandler(id); }

  TPortDispatcher& Dispatcher() { return dispatcher_; }

  // ---- published events (on the creating thread) ------------------------------
  std::function<void(TSocketPort&, TTriggerMessage, uint16_t handle, uint32_t data)> OnTrigger;
  std::function<void(TSocketPort&, uint32_t count)> OnTriggerAvail;
  std::function<void(TSocketPort&, uint16_t handle)> OnTriggerData;
  std::function<void(TSocketPort&, uint16_t handle)> OnTriggerTimer;
  std::function<void(TSocketPort&, uint16_t handle)> OnTriggerStatus;
  // The connection failed or was lost; the port closes right after.
  std::function<void(TSocketPort&, const std::string& message)> OnPortError;

 private:
  class TWorker;
  struct TWaker {
    std::mutex Lock;
    TWorker* Worker = nullptr;
  };

  void Stop();
  void ConnectionEnded(unsigned session, const std::string& error);

  TPortDispatcher dispatcher_;
  std::string wsAddress_;
  std::string wsPort_;
  int32_t baud_ = 19200;
  TParity parity_ = TParity::pNone;
  int dataBits_ = 8;
  int stopBits_ = 1;
  bool autoOpen_ = true;
  std::string logName_;
  std::string traceName_;
  const void* master_ = nullptr;

  uint16_t localPort_ = 0;
  unsigned session_ = 0;  // tells a late end-of-connection from the current one
  QThread* thread_ = nullptr;
  TWorker* worker_ = nullptr;
  std::shared_ptr<TWaker> waker_;  // how writers on any thread reach the worker
};

}  // namespace tovrik
