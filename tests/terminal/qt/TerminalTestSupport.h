// Shared by the terminal window tests: an in-memory port that delivers its
// received bytes the way the socket port's dispatcher does, and helpers to run
// the window's queued calls and look at what it painted.
#pragma once

#include <QCoreApplication>
#include <QImage>

#include <map>
#include <string>

#include "terminal/qt/TerminalWindow.h"

namespace tovrik::test {

class TFakeComPort final : public TTerminalComPort {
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

  // ---- the port ----
  bool IsOpen() const override { return Open; }
  void WriteByte(uint8_t byte) override { Written += static_cast<char>(byte); }
  void WriteBlock(const void* data, size_t length) override {
    Written.append(static_cast<const char*>(data), length);
  }
  int32_t Baud() const override { return 19200; }
  TPortParity Parity() const override { return pNone; }
  int DataBits() const override { return 8; }
  int AttachTriggerHandler(TTriggerHandler handler) override {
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
  int RegisterUserWindow(TPortStateWatcher watcher) override {
    Watchers[++NextId] = std::move(watcher);
    return NextId;
  }
  void UnregisterUserWindow(int id) override { Watchers.erase(id); }
  const void* MasterTerminal() const override { return Master; }
  void SetMasterTerminal(const void* terminal) override { Master = terminal; }
  bool AutoOpen() const override { return AutoOpenFlag; }
  void SetOpen(bool open) override {
    if (open == Open) return;
    ++OpenCalls;
    if (!open) Notify(psClosing);
    Open = open;
    Notify(open ? psOpen : psClosed);
  }
  void Notify(TPortState state) {
    auto watchers = Watchers;
    for (auto& [id, watcher] : watchers) watcher(state);
  }

  bool Open = true;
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
