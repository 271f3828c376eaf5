// The trigger list of a communications port: data triggers (byte strings watched
// in the received stream), timer triggers (counted in 55 ms ticks) and status
// triggers (carrier and output-buffer conditions), with one handle allocator for
// all three. The list is plain data: the port's dispatcher guards it with its lock
// and decides when the events it reports are delivered.
#pragma once

#include "platform/PortTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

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
  // Feeds bytes until one of them completes a match; returns how many were fed
  // (the matching byte included) and sets hit. Bytes that cannot start or continue
  // any match are passed over without touching the triggers.
  size_t Scan(const uint8_t* bytes, size_t count, size_t& longest, bool& hit);
  bool HasDataTriggers() const { return !data_.empty(); }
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

  size_t Count() const { return data_.size() + others_.size(); }

 private:
  struct TDataTrigger {
    uint16_t Handle = 0;
    bool IgnoreCase = false;
    std::string Bytes;
    std::vector<uint8_t> Partial;  // matched length of each candidate start
    bool Matched = false;
  };
  // Timer and status triggers: never looked at while bytes are scanned.
  struct TTrigger {
    uint16_t Handle = 0;
    bool Timer = true;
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
  TTrigger* Find(uint16_t handle, bool timer);
  const TTrigger* Find(uint16_t handle, bool timer) const;
  TDataTrigger* FindData(uint16_t handle);
  void RebuildStarts();

  std::vector<TDataTrigger> data_;  // in order of registration
  std::vector<TTrigger> others_;
  uint16_t lastFresh_ = 0;          // last handle given out in sequence
  std::array<bool, 256> starts_{};  // bytes that may begin a data trigger's string
  size_t partials_ = 0;             // candidate starts alive over all data triggers
};

}  // namespace tovrik
