/*
 * Turns the dispatcher's trigger events into the published callbacks and takes the end of a
 * connection to the thread that closes the port. With a user-interface thread the close is queued
 * there; without one it goes straight to the transport's CloseOnDispatcher.
 */
#include "platform/CustomComPort.h"

namespace tovrik {

TCustomComPort::TCustomComPort() {
  // The published events are the port's own handler, the first one, queued to the
  // user-interface thread.
  dispatcher_.AttachTriggerHandler([this](const TPortEvent& ev) { Published(ev); }, hdPosted);
}

TCustomComPort::~TCustomComPort() = default;

void TCustomComPort::Published(const TPortEvent& ev) {
  if (OnTrigger) OnTrigger(*this, ev.Msg, ev.TriggerHandle, ev.Data);
  switch (ev.Msg) {
    case tmAvail:
      if (OnTriggerAvail) OnTriggerAvail(*this, ev.Data);
      break;
    case tmData:
      if (OnTriggerData) OnTriggerData(*this, ev.TriggerHandle);
      break;
    case tmTimer:
      if (OnTriggerTimer) OnTriggerTimer(*this, ev.TriggerHandle);
      break;
    case tmStatus:
      if (OnTriggerStatus) OnTriggerStatus(*this, ev.TriggerHandle);
      break;
  }
}

void TCustomComPort::PostToDispatcher(std::function<void()> fn) {
  // fn is passed without a move, so it can still be called here when the job is refused; it then
  // runs on the calling thread.
  if (!dispatcher_.PostJob(fn)) fn();
}

void TCustomComPort::CloseLater() { ConnectionEnded(std::string()); }

void TCustomComPort::ConnectionEnded(const std::string& error) {
  if (!dispatcher_.HasMainThread()) {
    if (!error.empty() && OnPortError) OnPortError(*this, error);
    CloseOnDispatcher();
    return;
  }
  // Compared again when the closure runs, so an end queued in one session does nothing in a later
  // one.
  const unsigned session = dispatcher_.Session();
  dispatcher_.PostToMainThread([this, session, error] {
    if (session != dispatcher_.Session() || !Open()) return;
    if (!error.empty() && OnPortError) OnPortError(*this, error);
    SetOpen(false);
  });
}

}  // namespace tovrik
