// What the terminal core needs of its communications port: the emulator writes
// typed keys and its replies to the host through it. TComTerminalPort gives a
// communications port this face; TMemoryTerminalPort keeps what is written in
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PortTypes.h"

namespace tovrik {

class TTerminalSite;

// The port's own parity values.
using TPortParity = TParity;

class TTerminalPort {
 public:
  virtual ~TTerminalPort() = default;
  virtual bool IsOpen() const = 0;
  // True when the terminal is the port's master terminal (the first terminal
  // attached to it); only the master sends replies to the host.
  virtual bool IsMasterTerminal(const TTerminalSite* terminal) const = 0;
  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBlock(const void* data, size_t length) = 0;
  virtual int32_t Baud() const = 0;
  virtual TPortParity Parity() const = 0;
  virtual int DataBits() const = 0;
};

// An open port that collects written bytes; 115200 baud, no parity, 8 data bits
// unless changed.
class TMemoryTerminalPort final : public TTerminalPort {
 public:
  bool IsOpen() const override { return Open; }
  bool IsMasterTerminal(const TTerminalSite* terminal) const override {
    return terminal != nullptr && terminal == Master;
  }
  void WriteByte(uint8_t byte) override { Written += static_cast<char>(byte); }
  void WriteBlock(const void* data, size_t length) override {
    Written.append(static_cast<const char*>(data), length);
  }
  int32_t Baud() const override { return BaudRate; }
  TPortParity Parity() const override { return ParityMode; }
  int DataBits() const override { return Bits; }

  // Returns what was written so far and forgets it.
  std::string Take() {
    std::string out;
    out.swap(Written);
    return out;
  }

  bool Open = true;
  const TTerminalSite* Master = nullptr;
  int32_t BaudRate = 115200;
  TPortParity ParityMode = pNone;
  int Bits = 8;
  std::string Written;
};

}  // namespace tovrik
