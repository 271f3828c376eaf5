// Shared by the terminal window tests: an in-memory port that delivers its
// received bytes the way the socket port's dispatcher does, and helpers to run
// the window's queued calls and look at what it painted.
#pragma once

#include <QCoreApplication>
#include <QImage>

#include <map>
#include <string>

#include "platform/ComPort.h"
#include "terminal/qt/TerminalWindow.h"

namespace tovrik::test {

class TFakeComPort final : public TComPort {
 public:
  // ---- what the test does as the port's far side ----
  // Bytes arrive: every attached handler hears of all waiting bytes.
  void Receive(std::string_view bytes) {
    In += bytes;
    auto handlers = Handlers;
    for (auto& [id, handler] : handlers)
      if (Handlers.count(id)) handler(TPortEvent{tmAvail, 0, static_cast<uint32_t>(In.size())});
  }
  std::string TakeWritten() {
    std::string out;
    out.swap(Written);
    return out;
  }

  // ---- the port the terminal uses ----
  bool Open() const override { return OpenFlag; }
  void WriteByte(uint8_t byte) override { Written += static_cast<char>(byte); }
  void WriteBlock(const void* data, size_t length) override {
    Written.append(static_cast<const char*>(data), length);
  }
  int32_t Baud() const override { return 19200; }
  TParity Parity() const override { return pNone; }
  int DataBits() const override { return 8; }
  int StopBits() const override { return 1; }
  int AttachTriggerHandler(TTriggerHandler handler, THandlerThread) override {
    Handlers[++NextId] = std::move(handler);
    return NextId;
  }
  void DetachTriggerHandler(int id) override { Handlers.erase(id); }
  size_t ReadBlock(void* dest, size_t count) override {
    count = std::min(count, In.size());
    In.copy(static_cast<char*>(dest), count);
    In.erase(0, count);
    return count;
  }
  int WatchPortState(TPortStateWatcher watcher) override {
    Watchers[++NextId] = std::move(watcher);
    return NextId;
  }
  void UnwatchPortState(int id) override { Watchers.erase(id); }
  const void* MasterTerminal() const override { return Master; }
  void SetMasterTerminal(const void* terminal) override { Master = terminal; }
  bool AutoOpen() const override { return AutoOpenFlag; }
  void SetOpen(bool open) override {
    if (open == OpenFlag) return;
    ++OpenCalls;
    if (!open) Notify(psClosing);
    OpenFlag = open;
    Notify(open ? psOpen : psClosed);
  }
  void Notify(TPortState state) {
    auto watchers = Watchers;
    for (auto& [id, watcher] : watchers) watcher(state);
  }

  // ---- the rest of the port, which the terminal does not use ----
  bool CarrierPresent() const override { return OpenFlag; }
  size_t InBuffUsed() const override { return In.size(); }
  uint8_t ReadByte() override { throw EPortError(ecBufferIsEmpty); }
  std::span<const uint8_t> Peek() override { return {}; }
  void Consume(size_t) override {}
  void DiscardInput() override { In.clear(); }
  size_t PendingOutputCount() const override { return 0; }
  void DiscardOutput() override {}
  void SendLineBreak(int) override {}
  void SetRTS(bool) override {}
  uint16_t AddStringTrigger(std::string_view, bool) override { return 0; }
  uint16_t NewTimerTrigger() override { throw EPortError(ecNoMoreTriggers); }
  void ArmTimerTrigger(uint16_t, int64_t, bool) override { throw EPortError(ecBadTriggerHandle); }
  int64_t TimerTicksLeft(uint16_t) const override { throw EPortError(ecBadTriggerHandle); }
  uint16_t NewStatusTrigger(TStatusKind) override { throw EPortError(ecNoMoreTriggers); }
  void ArmStatusTrigger(uint16_t, uint32_t, bool) override { throw EPortError(ecBadTriggerHandle); }
  void DropTrigger(uint16_t) override {}
  void SetAvailThreshold(size_t) override {}
  size_t AvailThreshold() const override { return 1; }
  bool CallOnUiThread(std::function<void()> fn, int) override {
    fn();
    return true;
  }
  void PostToDispatcher(std::function<void()> fn) override { fn(); }
  bool OnDispatcherThread() const override { return false; }
  bool Logging() const override { return false; }
  void AddDispatchEntry(const std::string&) override {}

  bool OpenFlag = true;
  bool AutoOpenFlag = true;
  int OpenCalls = 0;
  std::string In;
  std::string Written;
  const void* Master = nullptr;
  std::map<int, TTriggerHandler> Handlers;
  std::map<int, TPortStateWatcher> Watchers;
  int NextId = 0;
};

// Runs the window's queued calls.
inline void RunQueued() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

inline uint32_t Bgr(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
         static_cast<uint32_t>(c.blue()) << 16;
}

// The painted colour of a pixel, as 0x00BBGGRR.
inline uint32_t PixelAt(const QImage& image, int x, int y) { return Bgr(image.pixelColor(x, y)); }

// A window sized to show every cell of an 80 x 24 screen without scroll bars.
inline void FitScreen(TCustomTerminal& terminal) {
  const int border = terminal.BorderStyle() == bsSingle ? 2 : 0;
  terminal.resize(terminal.Columns() * terminal.CellWidth() + 2 * border,
                  terminal.Rows() * terminal.CellHeight() + 2 * border);
}

}  // namespace tovrik::test
