// The trigger list of a communications port: data triggers (byte strings watched
// in the received stream), timer triggers (counted in 55 ms ticks) and status
// triggers (carrier and output-buffer conditions), with one handle allocator for
// all three. The list is plain data: the port's dispatcher guards it with its lock
// and decides when the events it reports are delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

// ---- time ------------------------------------------------------------------

// One tick is 55 ms of a monotonic clock; every port timer counts in ticks.
constexpr int64_t kMsPerTick = 55;

// Ticks of the system's monotonic clock.
int64_t CurrentTick();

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

// What status triggers are tested against.
struct TPortStatus {
  bool Carrier = false;
  size_t OutputUsed = 0;
  size_t OutputFree = 0;
};

// Upper case of a byte in the Windows-1252 code page (the mapping data triggers
// with IgnoreCase compare under).
uint8_t AnsiUpperByte(uint8_t b);

// ---- the list ----------------------------------------------------------------

class TTriggerList {
 public:
  // A data trigger for the bytes; raises ecTriggerTooLong above 21 bytes. An empty
  // string is accepted and never matches.
  uint16_t AddDataTrigger(std::string_view data, bool ignoreCase);
  uint16_t AddTimerTrigger();
  uint16_t AddStatusTrigger(TStatusKind kind);

  // Starts (activate) or stops a timer. ticks 0 keeps the previous length.
  // Raises ecBadTriggerHandle for a handle that is not a timer.
  void ArmTimer(uint16_t handle, int64_t nowTick, int64_t ticks, bool activate);
  // Ticks until the timer expires (0 or less once it has). ecBadTriggerHandle for
  // a handle that is not a timer.
  int64_t TimerTicksLeft(uint16_t handle, int64_t nowTick) const;
  // Sets a status trigger's value; a modem trigger remembers the carrier it is
  // armed against. ecBadTriggerHandle for a handle that is not a status trigger.
  void ArmStatus(uint16_t handle, uint32_t value, bool activate, const TPortStatus& now);

  // Removes a data, timer or status trigger; ecBadTriggerHandle when none has it.
  void Drop(uint16_t handle);
  bool Contains(uint16_t handle) const;
  void Clear();

  // Matching. Feed advances every data trigger whose matched flag is clear by one
  // byte; it returns true when at least one matched at this byte, and puts the
  // longest matched length in longest.
  bool Feed(uint8_t byte, size_t& longest);
  // Handles whose matched flag is set, newest first.
  std::vector<uint16_t> MatchedHandles() const;
  // Clears a matched flag; returns the string's length, or 0 when the trigger is
  // gone or its flag is clear (nothing to deliver).
  size_t TakeMatch(uint16_t handle);
  // Forgets every partial and pending match (a new connection).
  void ResetMatching();

  // Timers that have expired by nowTick, deactivated (each fires once).
  std::vector<uint16_t> TakeExpiredTimers(int64_t nowTick);
  // Status triggers whose condition holds, deactivated.
  std::vector<uint16_t> TakeFiredStatus(const TPortStatus& now);

  size_t Count() const { return triggers_.size(); }

 private:
  enum class TKind : uint8_t { kData, kTimer, kStatus };
  struct TTrigger {
    uint16_t Handle = 0;
    TKind Kind = TKind::kData;
    // data
    bool IgnoreCase = false;
    std::string Bytes;
    std::vector<uint8_t> Partial;  // matched length of each candidate start
    bool Matched = false;
    // timer
    bool Active = false;
    int64_t Length = 0;
    int64_t Expiry = 0;
    // status
    TStatusKind Status = TStatusKind::skModem;
    uint32_t Value = 0;
    bool CarrierAtArm = false;
  };

  uint16_t NewHandle();
  TTrigger* Find(uint16_t handle, TKind kind);
  const TTrigger* Find(uint16_t handle, TKind kind) const;

  std::vector<TTrigger> triggers_;  // in order of registration
  uint16_t lastFresh_ = 0;          // last handle given out in sequence
};

}  // namespace tovrik
