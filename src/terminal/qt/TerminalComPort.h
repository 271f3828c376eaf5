// What the terminal window needs of its communications port: trigger handlers
// with the data-available event, reading received bytes, writing keys and
// replies, port-state notifications, the master terminal, opening and the line
// settings. TSocketTerminalPort gives a TSocketPort this face.
#pragma once

#include <cstddef>

#include "platform/PortDispatcher.h"
#include "terminal/TerminalPort.h"

namespace tovrik {

class TSocketPort;

class TTerminalComPort : public TTerminalPort {
 public:
  // Handlers and watchers are called on the window's thread; the returned id
  // detaches or unregisters.
  virtual int AttachTriggerHandler(TTriggerHandler handler) = 0;
  virtual void DetachTriggerHandler(int id) = 0;
  // Moves up to count received bytes into dest; returns how many.
  virtual size_t ReadBlock(void* dest, size_t count) = 0;
  virtual int RegisterUserWindow(TPortStateWatcher watcher) = 0;
  virtual void UnregisterUserWindow(int id) = 0;
  // The first terminal attached to the port: an identity, never dereferenced.
  virtual const void* MasterTerminal() const = 0;
  virtual void SetMasterTerminal(const void* terminal) = 0;
  virtual bool AutoOpen() const = 0;
  virtual void SetOpen(bool open) = 0;

  bool IsMasterTerminal(const TTerminalSite* terminal) const override {
    return terminal != nullptr && MasterTerminal() == terminal;
  }
};

// The socket port seen as the terminal's port. Writes to a closed port are
// dropped (the emulator checks IsOpen first; this covers a close in between).
class TSocketTerminalPort final : public TTerminalComPort {
 public:
  explicit TSocketTerminalPort(TSocketPort& port) : port_(port) {}

  TSocketPort& Port() const { return port_; }

  bool IsOpen() const override;
  void WriteByte(uint8_t byte) override;
  void WriteBlock(const void* data, size_t length) override;
  int32_t Baud() const override;
  TPortParity Parity() const override;
  int DataBits() const override;
  int AttachTriggerHandler(TTriggerHandler handler) override;
  void DetachTriggerHandler(int id) override;
  size_t ReadBlock(void* dest, size_t count) override;
  int RegisterUserWindow(TPortStateWatcher watcher) override;
  void UnregisterUserWindow(int id) override;
  const void* MasterTerminal() const override;
  void SetMasterTerminal(const void* terminal) override;
  bool AutoOpen() const override;
  void SetOpen(bool open) override;

 private:
  TSocketPort& port_;
};

}  // namespace tovrik
