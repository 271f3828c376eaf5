/*
 * Matches received bytes against registered strings and keeps one-shot timer and status conditions
 * for a port. Matching takes two steps: Feed, called directly or through Scan, sets a matched
 * flag, and TakeMatch clears it so that the trigger follows the stream again. Timer and status
 * triggers are armed first, then polled by the Take methods, which disarm what they report. Scan's
 * skipping of bytes relies on partials_ and starts_, so code that changes data_ or its candidates
 * has to keep both current.
 */
#include "platform/PortTriggers.h"

#include <algorithm>

namespace tovrik {

// Lower-case accented letters lie 0x20 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the
// division sign and has no case; the pairs in the switch do not follow that distance.
uint8_t AnsiUpperByte(uint8_t b) {
  if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<uint8_t>(b - 0x20);
  switch (b) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return b;
  }
}

namespace {

// Handles are multiples of 8 (status triggers add their kind), given out in
// sequence up to this one and then reused lowest first.
constexpr uint16_t kHandleStep = 8;
constexpr uint16_t kLastHandle = 4096;

// Clearing the low three bits removes a status trigger's kind: handle 11 (8 + 3) gives base 8.
uint16_t HandleBase(uint16_t handle) { return static_cast<uint16_t>(handle & ~(kHandleStep - 1)); }

}  // namespace

uint16_t TTriggerList::NewHandle() {
  auto used = [this](uint16_t base) {
    return std::any_of(data_.begin(), data_.end(), [base](const TDataTrigger& t) { return t.Handle == base; }) ||
           std::any_of(others_.begin(), others_.end(),
                       [base](const TTrigger& t) { return HandleBase(t.Handle) == base; });
  };
  // The first 512 calls (4096 / 8) take fresh handles even when triggers were dropped meanwhile,
  // which keeps a stale handle from soon naming a different trigger.
  if (lastFresh_ < kLastHandle) {
    lastFresh_ = static_cast<uint16_t>(lastFresh_ + kHandleStep);
    return lastFresh_;
  }
  for (uint16_t base = kHandleStep; base <= kLastHandle; base = static_cast<uint16_t>(base + kHandleStep))
    if (!used(base)) return base;
  throw EPortError(ecNoMoreTriggers);
}

TTriggerList::TTrigger* TTriggerList::Find(uint16_t handle, bool timer) {
  for (auto& t : others_)
    if (t.Handle == handle && t.Timer == timer) return &t;
  return nullptr;
}

const TTriggerList::TTrigger* TTriggerList::Find(uint16_t handle, bool timer) const {
  return const_cast<TTriggerList*>(this)->Find(handle, timer);
}

TTriggerList::TDataTrigger* TTriggerList::FindData(uint16_t handle) {
  for (auto& t : data_)
    if (t.Handle == handle) return &t;
  return nullptr;
}

// Every byte that can begin one of the strings (for a trigger that ignores case,
// every byte whose upper case is its first byte). While no candidate start is
// alive, bytes outside this set cannot change any trigger.
void TTriggerList::RebuildStarts() {
  starts_.fill(false);
  for (const auto& t : data_) {
    if (t.Bytes.empty()) continue;
    const auto first = static_cast<uint8_t>(t.Bytes[0]);
    if (!t.IgnoreCase) {
      starts_[first] = true;
      continue;
    }
    for (int b = 0; b < 256; ++b)
      if (AnsiUpperByte(static_cast<uint8_t>(b)) == first) starts_[b] = true;
  }
}

uint16_t TTriggerList::AddDataTrigger(std::string_view data, bool ignoreCase) {
  // Checked before NewHandle, so a refused string uses up no handle. The limit also keeps matched
  // lengths within the uint8_t entries of Partial.
  if (data.size() > kMaxDataTriggerLength) throw EPortError(ecTriggerTooLong);
  TDataTrigger t;
  t.Handle = NewHandle();
  t.IgnoreCase = ignoreCase;
  t.Bytes.assign(data);
  // The string is folded once here; Feed then folds only the incoming byte, and RebuildStarts
  // relies on the first byte being upper case already.
  if (ignoreCase)
    for (char& c : t.Bytes) c = static_cast<char>(AnsiUpperByte(static_cast<uint8_t>(c)));
  data_.push_back(std::move(t));
  RebuildStarts();
  return data_.back().Handle;
}

uint16_t TTriggerList::AddTimerTrigger() {
  TTrigger t;
  t.Handle = NewHandle();
  t.Timer = true;
  others_.push_back(t);
  return t.Handle;
}

uint16_t TTriggerList::AddStatusTrigger(TStatusKind kind) {
  const auto k = static_cast<uint8_t>(kind);
  if (k < 1 || k > 5) throw std::invalid_argument("unknown status trigger kind");
  TTrigger t;
  // Kinds 1 to 5 stay below the step of 8, so the sum cannot run into the next handle: base 16
  // with kind 4 gives 20.
  t.Handle = static_cast<uint16_t>(NewHandle() + k);
  t.Timer = false;
  t.Status = kind;
  others_.push_back(t);
  return t.Handle;
}

void TTriggerList::ArmTimer(uint16_t handle, int64_t nowTick, int64_t ticks, bool activate) {
  TTrigger* t = Find(handle, true);
  if (!t) throw EPortError(ecBadTriggerHandle);
  // A timer that was never given a length has length 0, so arming it with ticks 0 makes it due at
  // nowTick. The expiry is moved even when activate is false.
  if (ticks > 0) t->Length = ticks;
  t->Expiry = nowTick + t->Length;
  t->Active = activate;
}

int64_t TTriggerList::TimerTicksLeft(uint16_t handle, int64_t nowTick) const {
  const TTrigger* t = Find(handle, true);
  if (!t) throw EPortError(ecBadTriggerHandle);
  return t->Expiry - nowTick;
}

void TTriggerList::ArmStatus(uint16_t handle, uint32_t value, bool activate, const TPortStatus& now) {
  TTrigger* t = Find(handle, false);
  if (!t) throw EPortError(ecBadTriggerHandle);
  t->Value = value;
  // Stored for every kind, but only the modem test reads it. Arming again takes a new reference
  // carrier.
  t->CarrierAtArm = now.Carrier;
  t->Active = activate;
}

void TTriggerList::Drop(uint16_t handle) {
  auto d = std::find_if(data_.begin(), data_.end(), [handle](const TDataTrigger& t) { return t.Handle == handle; });
  if (d != data_.end()) {
    // The trigger's live candidates leave the total with it; otherwise partials_ would never
    // return to 0 and Scan could no longer skip.
    partials_ -= d->Partial.size();
    data_.erase(d);
    RebuildStarts();
    return;
  }
  auto it = std::find_if(others_.begin(), others_.end(), [handle](const TTrigger& t) { return t.Handle == handle; });
  if (it == others_.end()) throw EPortError(ecBadTriggerHandle);
  others_.erase(it);
}

bool TTriggerList::Contains(uint16_t handle) const {
  return std::any_of(data_.begin(), data_.end(), [handle](const TDataTrigger& t) { return t.Handle == handle; }) ||
         std::any_of(others_.begin(), others_.end(), [handle](const TTrigger& t) { return t.Handle == handle; });
}

// lastFresh_ is kept, so numbering continues after a clear instead of starting again at 8.
void TTriggerList::Clear() {
  data_.clear();
  others_.clear();
  partials_ = 0;
  RebuildStarts();
}

bool TTriggerList::Feed(uint8_t byte, size_t& longest) {
  bool any = false;
  longest = 0;
  for (auto& t : data_) {
    // A trigger with a pending match ignores the stream until TakeMatch or ResetMatching clears
    // its flag.
    if (t.Bytes.empty() || t.Matched) continue;
    const char b = static_cast<char>(t.IgnoreCase ? AnsiUpperByte(byte) : byte);
    // Every candidate start that still agrees moves on by one; this byte may also
    // begin a new candidate. A string of n bytes never has more than n candidates.
    const size_t before = t.Partial.size();
    // Survivors are packed to the front in place; kept never passes the read position. For "aab"
    // fed with "aaab", Partial goes [1], [2, 1], [2, 1], and the final b takes the 2 to 3, a full
    // match. Keeping a single candidate would lose the overlapping start.
    size_t kept = 0;
    bool full = false;
    for (uint8_t matched : t.Partial) {
      if (t.Bytes[matched] != b) continue;
      const auto next = static_cast<uint8_t>(matched + 1);
      if (next == t.Bytes.size()) full = true;
      t.Partial[kept++] = next;
    }
    t.Partial.resize(kept);
    if (t.Bytes[0] == b) {
      if (t.Bytes.size() == 1) full = true;
      else t.Partial.push_back(1);
    }
    // Dropping the other candidates means the next match shares no bytes with this one: "aa" on
    // "aaa" matches once, even if the flag is taken right after the second a.
    if (full) {
      t.Matched = true;
      t.Partial.clear();
      any = true;
      longest = std::max(longest, t.Bytes.size());
    }
    // before is already part of partials_, so subtracting it first cannot wrap below zero.
    partials_ = partials_ - before + t.Partial.size();
  }
  return any;
}

size_t TTriggerList::Scan(const uint8_t* bytes, size_t count, size_t& longest, bool& hit) {
  hit = false;
  longest = 0;
  size_t i = 0;
  while (i < count) {
    // Skipping is allowed only with no candidate alive, because a byte outside starts_ must still
    // reach Feed to end a partial match.
    if (partials_ == 0) {
      while (i < count && !starts_[bytes[i]]) ++i;
      if (i == count) break;
    }
    if (Feed(bytes[i++], longest)) {
      hit = true;
      break;
    }
  }
  return i;
}

std::vector<uint16_t> TTriggerList::MatchedHandles() const {
  std::vector<uint16_t> out;
  for (auto it = data_.rbegin(); it != data_.rend(); ++it)
    if (it->Matched) out.push_back(it->Handle);
  return out;
}

// The flag is consumed here, so a second call for the same match returns 0.
size_t TTriggerList::TakeMatch(uint16_t handle) {
  TDataTrigger* t = FindData(handle);
  if (!t || !t->Matched) return 0;
  t->Matched = false;
  return t->Bytes.size();
}

void TTriggerList::ResetMatching() {
  for (auto& t : data_) {
    t.Partial.clear();
    t.Matched = false;
  }
  partials_ = 0;
}

std::vector<uint16_t> TTriggerList::TakeExpiredTimers(int64_t nowTick) {
  std::vector<uint16_t> out;
  for (auto& t : others_) {
    // A timer is due at its expiry tick itself, not one tick later.
    if (!t.Timer || !t.Active || t.Expiry > nowTick) continue;
    t.Active = false;
    out.push_back(t.Handle);
  }
  return out;
}

std::vector<uint16_t> TTriggerList::TakeFiredStatus(const TPortStatus& now) {
  std::vector<uint16_t> out;
  for (auto& t : others_) {
    if (t.Timer || !t.Active) continue;
    bool fired = false;
    // The buffer tests look at the present level, not at a change: skOutUsed with value 0 fires on
    // the first poll that finds the output empty, even if it was empty when armed.
    switch (t.Status) {
      case TStatusKind::skModem:
        fired = (t.Value & kCarrierChangeMask) && now.Carrier != t.CarrierAtArm;
        break;
      case TStatusKind::skOutFree: fired = now.OutputFree >= t.Value; break;
      case TStatusKind::skOutUsed: fired = now.OutputUsed <= t.Value; break;
      case TStatusKind::skLineError:
      case TStatusKind::skOutSent: break;
    }
    if (!fired) continue;
    t.Active = false;
    out.push_back(t.Handle);
  }
  return out;
}

}  // namespace tovrik
