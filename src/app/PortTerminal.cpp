/*
 * Passes the port's incoming bytes to an output callback through a trigger handler, whose nonzero
 * id doubles as the active flag.
 */
#include "app/PortTerminal.h"

#include <string>

namespace tovrik {

TPortTerminal::TPortTerminal(TComPort& port, TOutput output) : port_(port), output_(std::move(output)) {
  SetActive(true);
}

// The handler captures this, so it must be detached before the object goes.
TPortTerminal::~TPortTerminal() { SetActive(false); }

void TPortTerminal::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    port_.DetachTriggerHandler(handler_);
    handler_ = 0;
    return;
  }
  handler_ = port_.AttachTriggerHandler(
      [this](const TPortEvent& ev) {
        if (ev.Msg == tmAvail && ev.Data > 0) Take(ev.Data);
      },
      hdMainThread);
  Take(port_.InBuffUsed());
}

void TPortTerminal::Take(size_t count) {
  if (count == 0) return;
  std::string bytes(count, '\0');
  // Cut to the count ReadBlock returns, so that leftover zero padding is not output.
  bytes.resize(port_.ReadBlock(bytes.data(), count));
  if (!bytes.empty()) output_(bytes);
}

}  // namespace tovrik
