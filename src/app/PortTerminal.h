// The command line's terminal: while active it takes every byte the local port
// receives and hands it on (to standard output); while inactive it reads
// nothing, so a transfer alone reads the port. Runs on the port's user-interface
// thread.
#pragma once

#include <functional>
#include <string_view>

#include "platform/ComPort.h"

namespace tovrik {

class TPortTerminal {
 public:
  using TOutput = std::function<void(std::string_view bytes)>;

  // Active from the start. The port must outlive the terminal.
  TPortTerminal(TComPort& port, TOutput output);
  ~TPortTerminal();
  TPortTerminal(const TPortTerminal&) = delete;
  TPortTerminal& operator=(const TPortTerminal&) = delete;

  bool Active() const { return handler_ != 0; }
  // Switching on takes what is already waiting in the port too: bytes that came
  // while it was off (after the transfer let go of the port) would otherwise wait
  // for the next ones.
  void SetActive(bool active);
  // Bytes handed on as if read from the port.
  void Show(std::string_view bytes) { output_(bytes); }

 private:
  void Take(size_t count);

  TComPort& port_;
  TOutput output_;
  int handler_ = 0;
};

}  // namespace tovrik
