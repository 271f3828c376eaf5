// The transfer's road to the Qt event loop: synchronous notifications through
// the port's bounded call, the finish queued on the application's thread. An
// exception out of a notification (a history file that cannot be written) goes
// to the standard error box once the notification has returned, so the step that
// sent it never waits for the box.
#pragma once

#include "transfer/ProtocolEngine.h"

namespace tovrik {

class TProtocolLog;

class TQtNotifySink : public TNotifySink {
 public:
  bool Call(TComPort& port, std::function<void()> fn, int ms) override;
  void Post(TComPort& port, std::function<void()> fn) override;
};

// Gives the log the desktop's date and time formats: the short date, a blank and
// the long time of the system locale.
void UseDesktopDateTime(TProtocolLog& log);

}  // namespace tovrik
