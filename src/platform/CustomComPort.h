// TCustomComPort: what every port shares, over one TPortDispatcher: the line
// settings, the dispatch log, the trigger and data operations, the calls between
// the threads and the published events. A transport (TSocketPort, TFdPort) adds
// the connection and its dispatching thread and implements SetOpen.
//
// The published events (OnTrigger and the four OnTrigger... of each kind,
// OnPortError) run on the user-interface thread, queued: the dispatching thread
// never waits for them. On a port without a user-interface thread (set with
// SetUiThread; TSocketPort sets its own) they run on the dispatching thread.
#pragma once

#include "platform/ComPort.h"
#include "platform/Event.h"
#include "platform/PortDispatcher.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tovrik {

class TCustomComPort : public TComPort {
 public:
  TCustomComPort();
  ~TCustomComPort() override;
  TCustomComPort(const TCustomComPort&) = delete;
  TCustomComPort& operator=(const TCustomComPort&) = delete;

  // post runs a closure later on the user-interface thread, isUiThread tells
  // whether the caller is that thread. The port is destroyed on that thread.
  void SetUiThread(TPortDispatcher::TPoster post, std::function<bool()> isUiThread) {
    dispatcher_.SetMainThread(std::move(post), std::move(isUiThread));
  }

  // ---- settings --------------------------------------------------------------
  bool AutoOpen() const override { return autoOpen_; }
  void SetAutoOpen(bool on) { autoOpen_ = on; }
  int32_t Baud() const override { return baud_; }
  void SetBaud(int32_t baud) { baud_ = baud; }
  TParity Parity() const override { return parity_; }
  void SetParity(TParity parity) { parity_ = parity; }
  int DataBits() const override { return dataBits_; }
  void SetDataBits(int bits) { dataBits_ = bits; }
  int StopBits() const override { return stopBits_; }
  void SetStopBits(int bits) { stopBits_ = bits; }
  // Unread bytes at which the port stops reading its connection (at least 1).
  size_t ReceiveHighWater() const { return dispatcher_.ReceiveHighWater(); }
  void SetReceiveHighWater(size_t bytes) { dispatcher_.SetReceiveHighWater(bytes); }
  // How long the dispatching thread waits for one hdMainThread handler
  // (kMainThreadWaitMs unless set).
  void SetMainThreadWait(int ms) { dispatcher_.SetMainThreadWait(ms); }

  // Dispatch log, kept in memory; LogName is where DumpLog writes it. The trace
  // file name is stored only: the port writes no trace.
  bool Logging() const override { return dispatcher_.Logging(); }
  void SetLogging(bool on) { dispatcher_.SetLogging(on); }
  void AddDispatchEntry(const std::string& text) override { dispatcher_.AddDispatchEntry(text); }
  const std::string& LogName() const { return logName_; }
  void SetLogName(const std::string& name) { logName_ = name; }
  const std::string& TraceName() const { return traceName_; }
  void SetTraceName(const std::string& name) { traceName_ = name; }
  bool DumpLog() const { return dispatcher_.DumpLog(logName_); }

  // ---- state -----------------------------------------------------------------
  bool Open() const override { return dispatcher_.IsOpen(); }
  bool CarrierPresent() const override { return dispatcher_.CarrierPresent(); }
  int WatchPortState(TPortStateWatcher watcher) override { return dispatcher_.WatchPortState(std::move(watcher)); }
  void UnwatchPortState(int id) override { dispatcher_.UnwatchPortState(id); }
  const void* MasterTerminal() const override { return master_; }
  void SetMasterTerminal(const void* terminal) override { master_ = terminal; }

  // ---- data --------------------------------------------------------------------
  size_t InBuffUsed() const override { return dispatcher_.InBuffUsed(); }
  uint8_t ReadByte() override { return dispatcher_.ReadByte(); }
  size_t ReadBlock(void* dest, size_t count) override { return dispatcher_.ReadBlock(dest, count); }
  std::span<const uint8_t> Peek() override { return dispatcher_.Peek(); }
  void Consume(size_t count) override { dispatcher_.Consume(count); }
  void DiscardInput() override { dispatcher_.DiscardInput(); }
  void WriteByte(uint8_t byte) override { dispatcher_.WriteByte(byte); }
  void WriteBlock(const void* data, size_t count) override { dispatcher_.WriteBlock(data, count); }
  size_t PendingOutputCount() const override { return dispatcher_.PendingOutputCount(); }
  void DiscardOutput() override { dispatcher_.DiscardOutput(); }
  // A socket or descriptor has no break signal and no RTS line.
  void SendLineBreak(int /*ticks*/) override {}
  void SetRTS(bool /*on*/) override {}

  // ---- triggers ------------------------------------------------------------------
  uint16_t AddStringTrigger(std::string_view data, bool ignoreCase) override {
    return dispatcher_.AddStringTrigger(data, ignoreCase);
  }
  uint16_t NewTimerTrigger() override { return dispatcher_.NewTimerTrigger(); }
  void ArmTimerTrigger(uint16_t handle, int64_t ticks, bool activate) override {
    dispatcher_.ArmTimerTrigger(handle, ticks, activate);
  }
  int64_t TimerTicksLeft(uint16_t handle) const override { return dispatcher_.TimerTicksLeft(handle); }
  uint16_t NewStatusTrigger(TStatusKind kind) override { return dispatcher_.NewStatusTrigger(kind); }
  void ArmStatusTrigger(uint16_t handle, uint32_t value, bool activate) override {
    dispatcher_.ArmStatusTrigger(handle, value, activate);
  }
  void DropTrigger(uint16_t handle) override { dispatcher_.DropTrigger(handle); }
  void SetAvailThreshold(size_t count) override { dispatcher_.SetAvailThreshold(count); }
  size_t AvailThreshold() const override { return dispatcher_.AvailThreshold(); }
  int AttachTriggerHandler(TTriggerHandler handler, THandlerThread thread = hdMainThread) override {
    return dispatcher_.AttachTriggerHandler(std::move(handler), thread);
  }
  void DetachTriggerHandler(int id) override { dispatcher_.DetachTriggerHandler(id); }

  // ---- threads -------------------------------------------------------------------
  bool CallOnUiThread(std::function<void()> fn, int ms) override {
    return dispatcher_.CallOnMainThread(std::move(fn), ms);
  }
  void PostToDispatcher(std::function<void()> fn) override;
  bool OnDispatcherThread() const override { return dispatcher_.OnDispatchingThread(); }

  TPortDispatcher& Dispatcher() { return dispatcher_; }

  // ---- published events ------------------------------------------------------------
  // Each may have several listeners (platform/Event.h).
  TEvent<TComPort&, TTriggerMessage, uint16_t /*handle*/, uint32_t /*data*/> OnTrigger;
  TEvent<TComPort&, uint32_t /*count*/> OnTriggerAvail;
  TEvent<TComPort&, uint16_t /*handle*/> OnTriggerData;
  TEvent<TComPort&, uint16_t /*handle*/> OnTriggerTimer;
  TEvent<TComPort&, uint16_t /*handle*/> OnTriggerStatus;
  // The connection failed; the port closes right after.
  std::function<void(TComPort&, const std::string& message)> OnPortError;

 protected:
  // SetOpen(false) on the dispatching thread: the close happens on the
  // user-interface thread when the port has one, else by CloseOnDispatcher.
  void CloseLater();
  // Dispatching thread: the peer ended the connection, or it failed (error not
  // empty, reported by OnPortError first); the port closes as by CloseLater.
  void ConnectionEnded(const std::string& error);
  // The transport's own close on its dispatching thread, after the current event;
  // only ports without a user-interface thread need it.
  virtual void CloseOnDispatcher() {}

  TPortDispatcher dispatcher_;

 private:
  void Published(const TPortEvent& ev);

  bool autoOpen_ = true;
  int32_t baud_ = 19200;
  TParity parity_ = pNone;
  int dataBits_ = 8;
  int stopBits_ = 1;
  std::string logName_;
  std::string traceName_;
  const void* master_ = nullptr;
};

}  // namespace tovrik
