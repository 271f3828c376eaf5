// The small shared types of a communications port: the tick clock, the port's
// error codes and error class, the trigger event, the handler and watcher types
// and the line's parity. Toolkit-free; every layer may include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace tovrik {

// ---- time ------------------------------------------------------------------

// One tick is 55 ms of a monotonic clock; every port timer and transfer timeout
// counts in ticks.
constexpr int64_t kMsPerTick = 55;

// Ticks of the system's monotonic clock.
int64_t CurrentTick();

// Whole seconds of a tick count, in the integer arithmetic the transfer figures use.
constexpr int64_t TicksToSeconds(int64_t ticks) { return (ticks + 9) * 92 / 1675; }

// ---- errors ----------------------------------------------------------------

// Error codes of the port. The trigger codes are the ones the transfer engine
// reports; the others are this port's own.
enum TPortErrorCode : int {
  ecNotOpen = -103,             // "File/device not open"
  ecBufferIsEmpty = -1020,      // a read asked for more than is waiting
  ecNoAddress = -1021,          // no address or port to connect to
  ecConnectFailed = -1022,      // the socket could not connect or bind
  ecNoMoreTriggers = -5001,     // "No more trigger slots"
  ecTriggerTooLong = -5002,     // "Data trigger too long"
  ecBadTriggerHandle = -5003,   // "Bad trigger handle"
};

// The text of a port error code ("" for codes the port does not raise).
const char* PortErrorMessage(int code);

class EPortError : public std::runtime_error {
 public:
  explicit EPortError(int code) : EPortError(code, PortErrorMessage(code)) {}
  EPortError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int ErrorCode() const { return code_; }

 private:
  int code_;
};

// ---- events ----------------------------------------------------------------

// What a trigger event is about. The numbers are only labels; the data-available
// event keeps the number the terminal's message handling has always used.
enum TTriggerMessage : uint16_t {
  tmAvail = 32257,   // bytes are waiting; Data = how many
  tmData = 32258,    // a data trigger matched; Data = the string's length
  tmTimer = 32259,   // a timer trigger expired
  tmStatus = 32260,  // a status trigger's condition came true
};

struct TPortEvent {
  TTriggerMessage Msg = tmAvail;
  uint16_t TriggerHandle = 0;  // 0 for data available; 1 stands for the byte-count threshold
  uint32_t Data = 0;

  friend bool operator==(const TPortEvent&, const TPortEvent&) = default;
};

// The kinds of status trigger; the kind is added to the trigger's handle.
enum class TStatusKind : uint8_t {
  skModem = 1,      // modem signal changes; value = mask of change bits (128 = carrier)
  skLineError = 2,  // line errors: a socket has none, so it never fires
  skOutFree = 3,    // free output space reaches value
  skOutUsed = 4,    // queued output falls to value or below (0: output drained)
  skOutSent = 5,    // not raised by a socket port
};

// Change bit of the carrier signal in a modem status trigger's mask.
constexpr uint32_t kCarrierChangeMask = 128;

// Handle of the byte-count threshold (the availability trigger).
constexpr uint16_t kAvailTriggerHandle = 1;

// Longest data trigger string.
constexpr size_t kMaxDataTriggerLength = 21;

// Where a trigger handler runs.
enum THandlerThread : uint8_t {
  // On the port's dispatching thread, in the middle of dispatching (the transfer
  // engine's step routine).
  hdDispatcher,
  // On the user-interface thread, while the dispatching thread waits for it at
  // most kMainThreadWaitMs; a call that has not finished by then still runs later,
  // in order (the terminal's data handler).
  hdMainThread,
  // On the user-interface thread, queued: the dispatching thread goes on at once
  // (the port's published events).
  hdPosted,
};

// Longest wait of the dispatching thread for one hdMainThread handler.
constexpr int kMainThreadWaitMs = 3000;

// What port-state watchers are told: open 0, closing 1, closed 2. A port that is
// destroyed tells its watchers nothing.
enum TPortState : uint8_t { psOpen = 0, psClosing = 1, psClosed = 2 };

using TTriggerHandler = std::function<void(const TPortEvent&)>;
using TPortStateWatcher = std::function<void(TPortState)>;

// ---- line settings -----------------------------------------------------------

enum TParity : uint8_t { pNone, pOdd, pEven, pMark, pSpace };

}  // namespace tovrik
