/*
 * Gives a socket port the face the terminal expects by handing each call to port_. The two write
 * methods differ from the rest: they swallow EPortError, so typing or replying into a port that
 * has closed does not throw into the emulator.
 */
#include "terminal/qt/TerminalComPort.h"

#include "platform/qt/SocketPort.h"

namespace tovrik {

bool TSocketTerminalPort::IsOpen() const { return port_.Open(); }

void TSocketTerminalPort::WriteByte(uint8_t byte) {
  try {
    port_.WriteByte(byte);
  } catch (const EPortError&) {
    // closed meanwhile: keys to a closed port are dropped
  }
}

void TSocketTerminalPort::WriteBlock(const void* data, size_t length) {
  // A failed block is lost without notice to the caller; exceptions of other types still pass
  // through.
  try {
    port_.WriteBlock(data, length);
  } catch (const EPortError&) {
  }
}

int32_t TSocketTerminalPort::Baud() const { return port_.Baud(); }
TPortParity TSocketTerminalPort::Parity() const { return static_cast<TPortParity>(port_.Parity()); }
int TSocketTerminalPort::DataBits() const { return port_.DataBits(); }

int TSocketTerminalPort::AttachTriggerHandler(TTriggerHandler handler) {
  // The returned id is the one DetachTriggerHandler takes; ids from RegisterUserWindow go to
  // UnregisterUserWindow instead.
  return port_.AttachTriggerHandler(std::move(handler), hdMainThread);
}
void TSocketTerminalPort::DetachTriggerHandler(int id) { port_.DetachTriggerHandler(id); }
size_t TSocketTerminalPort::ReadBlock(void* dest, size_t count) { return port_.ReadBlock(dest, count); }
int TSocketTerminalPort::RegisterUserWindow(TPortStateWatcher watcher) {
  return port_.WatchPortState(std::move(watcher));
}
void TSocketTerminalPort::UnregisterUserWindow(int id) { port_.UnwatchPortState(id); }
const void* TSocketTerminalPort::MasterTerminal() const { return port_.MasterTerminal(); }
void TSocketTerminalPort::SetMasterTerminal(const void* terminal) { port_.SetMasterTerminal(terminal); }
bool TSocketTerminalPort::AutoOpen() const { return port_.AutoOpen(); }
void TSocketTerminalPort::SetOpen(bool open) { port_.SetOpen(open); }

}  // namespace tovrik
