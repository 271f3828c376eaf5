// A port for byte scripts: a TComPort over the port's own dispatcher with a
// clock the test moves, and no threads. Bytes the test "receives" are scanned
// and delivered to the handlers at once, on the test's thread; timers fire when
// the test advances the clock; what the port writes is collected.
#pragma once

#include <string>

#include "platform/ComPort.h"
#include "platform/PortDispatcher.h"

namespace tovrik::test {

class TScriptPort final : public TComPort {
 public:
  TScriptPort() { SetOpen(true); }

  // ---- the test's side -------------------------------------------------------
  // The far side sends bytes: they are received and every event runs now.
  void Receive(const std::string& bytes) { d_.Received(bytes); }
  // The clock moves on; expired timers and status triggers fire.
  void Advance(int64_t ticks) {
    for (int64_t i = 0; i < ticks; ++i) {
      ++now_;
      d_.Tick();
    }
  }
  // Runs the ticks until cond holds, at most limit of them; false when it never did.
  template <class F>
  bool AdvanceUntil(F cond, int64_t limit) {
    for (int64_t i = 0; i < limit; ++i) {
      if (cond()) return true;
      Advance(1);
    }
    return cond();
  }
  // Everything written since the last call. Output stays queued until taken, as
  // on a slow line; once taken, the output-drained trigger fires at the next tick.
  std::string TakeSent() {
    std::string out, block;
    while (d_.TakeOutput(block)) out += block;
    d_.TransportChanged(0, d_.CarrierPresent());  // all of it has left
    sent_ += out;
    return out;
  }
  // Everything ever written, the part not taken yet included.
  std::string AllSent() {
    TakeSent();
    return sent_;
  }
  int64_t Now() const { return now_; }
  TPortDispatcher& Dispatcher() { return d_; }
  void SetCarrier(bool on) { d_.TransportChanged(0, on); }

  // ---- TComPort ----------------------------------------------------------------
  bool Open() const override { return d_.IsOpen(); }
  void SetOpen(bool open) override {
    if (open == Open()) return;
    if (open) {
      d_.Opened();
      d_.TransportChanged(0, true);
      d_.NotifyPortState(psOpen);
    } else {
      d_.NotifyPortState(psClosing);
      TakeSent();  // what was written until now still goes out
      d_.BeginShutdown();
      d_.Closed();
      d_.NotifyPortState(psClosed);
    }
  }
  bool AutoOpen() const override { return true; }
  bool CarrierPresent() const override { return d_.CarrierPresent(); }
  int WatchPortState(TPortStateWatcher watcher) override { return d_.WatchPortState(std::move(watcher)); }
  void UnwatchPortState(int id) override { d_.UnwatchPortState(id); }
  const void* MasterTerminal() const override { return nullptr; }
  void SetMasterTerminal(const void*) override {}
  int32_t Baud() const override { return 115200; }
  TParity Parity() const override { return pNone; }
  int DataBits() const override { return 8; }
  int StopBits() const override { return 1; }
  size_t InBuffUsed() const override { return d_.InBuffUsed(); }
  uint8_t ReadByte() override { return d_.ReadByte(); }
  size_t ReadBlock(void* dest, size_t count) override { return d_.ReadBlock(dest, count); }
  std::span<const uint8_t> Peek() override { return d_.Peek(); }
  void Consume(size_t count) override { d_.Consume(count); }
  void DiscardInput() override { d_.DiscardInput(); }
  void WriteByte(uint8_t byte) override { d_.WriteByte(byte); }
  void WriteBlock(const void* data, size_t count) override { d_.WriteBlock(data, count); }
  size_t PendingOutputCount() const override { return d_.PendingOutputCount(); }
  void DiscardOutput() override { d_.DiscardOutput(); }
  void SendLineBreak(int) override { breaks_++; }
  void SetRTS(bool) override {}
  uint16_t AddStringTrigger(std::string_view data, bool ignoreCase) override {
    return d_.AddStringTrigger(data, ignoreCase);
  }
  uint16_t NewTimerTrigger() override { return d_.NewTimerTrigger(); }
  void ArmTimerTrigger(uint16_t handle, int64_t ticks, bool activate) override {
    d_.ArmTimerTrigger(handle, ticks, activate);
  }
  int64_t TimerTicksLeft(uint16_t handle) const override { return d_.TimerTicksLeft(handle); }
  uint16_t NewStatusTrigger(TStatusKind kind) override { return d_.NewStatusTrigger(kind); }
  void ArmStatusTrigger(uint16_t handle, uint32_t value, bool activate) override {
    d_.ArmStatusTrigger(handle, value, activate);
  }
  void DropTrigger(uint16_t handle) override { d_.DropTrigger(handle); }
  void SetAvailThreshold(size_t count) override { d_.SetAvailThreshold(count); }
  size_t AvailThreshold() const override { return d_.AvailThreshold(); }
  int AttachTriggerHandler(TTriggerHandler handler, THandlerThread thread = hdMainThread) override {
    return d_.AttachTriggerHandler(std::move(handler), thread);
  }
  void DetachTriggerHandler(int id) override { d_.DetachTriggerHandler(id); }
  bool CallOnUiThread(std::function<void()> fn, int) override {
    fn();
    return true;
  }
  void PostToDispatcher(std::function<void()> fn) override { fn(); }
  bool OnDispatcherThread() const override { return true; }
  bool Logging() const override { return d_.Logging(); }
  void AddDispatchEntry(const std::string& text) override { d_.AddDispatchEntry(text); }

  int Breaks() const { return breaks_; }

 private:
  int64_t now_ = 1000;
  TPortDispatcher d_{[this] { return now_; }};
  std::string sent_;
  int breaks_ = 0;
};

}  // namespace tovrik::test
