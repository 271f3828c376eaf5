// The terminal's port on a communications port: the emulator writes typed keys
// and its replies through it, and reads the line settings. Writes to a port that
// has closed meanwhile are dropped (the emulator checks IsOpen first).
#pragma once

#include "platform/ComPort.h"
#include "terminal/TerminalPort.h"

namespace tovrik {

class TComTerminalPort final : public TTerminalPort {
 public:
  explicit TComTerminalPort(TComPort& port) : port_(port) {}

  TComPort& Port() const { return port_; }

  bool IsOpen() const override { return port_.Open(); }
  bool IsMasterTerminal(const TTerminalSite* terminal) const override {
    return terminal != nullptr && port_.MasterTerminal() == terminal;
  }
  void WriteByte(uint8_t byte) override {
    try {
      port_.WriteByte(byte);
    } catch (const EPortError&) {
    }
  }
  void WriteBlock(const void* data, size_t length) override {
    try {
      port_.WriteBlock(data, length);
    } catch (const EPortError&) {
    }
  }
  int32_t Baud() const override { return port_.Baud(); }
  TPortParity Parity() const override { return port_.Parity(); }
  int DataBits() const override { return port_.DataBits(); }

 private:
  TComPort& port_;
};

}  // namespace tovrik
