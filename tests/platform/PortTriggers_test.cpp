/*
 * Checks the trigger list that watches a serial-style port for byte strings, elapsed timers and
 * status changes. Byte strings are run twice, one byte at a time and through the bulk scan, and
 * both routes must report the same handles at the same positions. Timers and status triggers hold
 * no clock or port of their own: the tests pass in tick counts and status snapshots, so each
 * result follows from the arguments and from what was armed before. A trigger has to be added,
 * then armed if it is a timer or status trigger, before it can fire.
 */
#include "platform/PortTriggers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrik {
namespace {

// Positions (1-based, counting bytes fed) at which each trigger matched.
struct TFiring {
  uint16_t Handle;
  size_t At;
  bool operator==(const TFiring&) const = default;
};

std::vector<TFiring> FeedAll(TTriggerList& list, const std::string& bytes) {
  std::vector<TFiring> out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t longest = 0;
    if (!list.Feed(static_cast<uint8_t>(bytes[i]), longest)) continue;
    for (uint16_t h : list.MatchedHandles()) {
      // Taking the match clears it, so the next hit reports new matches and not this one again.
      list.TakeMatch(h);
      out.push_back({h, i + 1});
    }
  }
  return out;
}

// The same, through the bulk scan that passes over bytes no trigger can use.
std::vector<TFiring> ScanAll(TTriggerList& list, const std::string& bytes) {
  std::vector<TFiring> out;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t longest = 0;
    bool hit = false;
    // Scan returns how many bytes it consumed, the matching byte included, so pos is already the
    // 1-based position. For "rz\r" in "xxrz\ryy" the first call returns 5. Partial matches carry
    // over between calls, since the list keeps them.
    pos += list.Scan(p + pos, bytes.size() - pos, longest, hit);
    if (!hit) break;
    for (uint16_t h : list.MatchedHandles()) {
      list.TakeMatch(h);
      out.push_back({h, pos});
    }
  }
  return out;
}

TEST(PortTriggers, MatchesEveryOccurrenceAtItsLastByte) {
  struct TCase {
    const char* Name;
    std::string Trigger;
    bool IgnoreCase;
    std::string Input;
    std::vector<size_t> At;
  };
  // Positions show how partial matches are kept. For "aab" in "aaab" the third 'a' must leave "aa"
  // matched, so that the 'b' at 4 completes it. A full match starts afresh: "aa" in "aaaa" gives 2
  // and 4, not 3, and 43 times 'q' gives 21 and 42 with one byte left over.
  const TCase cases[] = {
      {"plain", "rz\r", false, "xxrz\ryy", {5}},
      {"upper case ignored", "rz\r", false, "RZ\r", {}},
      {"upper case with IgnoreCase", "rz\r", true, "RZ\r", {3}},
      {"repeated first byte", "rz\r", false, "rrz\r", {4}},
      {"two copies", "rz\r", false, "rz\r rz\r", {3, 7}},
      {"broken copy", "rz\r", false, "rz z\r", {}},
      {"self-overlapping string", "aab", false, "aaab", {4}},
      {"a match forgets partial matches", "aa", false, "aaaa", {2, 4}},
      {"one byte", "*", false, "a**", {2, 3}},
      {"empty never matches", "", false, "abc", {}},
      {"ANSI upper case", "\xe9t\xe9", true, "\xc9T\xc9", {3}},  // é
      {"ANSI lower case", "\xc9T\xc9", true, "x\xe9t\xe9", {4}},
      {"ANSI case kept", "\xe9t\xe9", false, "\xc9t\xc9 \xe9t\xe9", {7}},
      {"21 bytes", std::string(21, 'q'), false, std::string(43, 'q'), {21, 42}},
  };
  for (const auto& c : cases) {
    TTriggerList list;
    const uint16_t h = list.AddDataTrigger(c.Trigger, c.IgnoreCase);
    std::vector<TFiring> want;
    for (size_t at : c.At) want.push_back({h, at});
    EXPECT_EQ(FeedAll(list, c.Input), want) << c.Name;
    // A second list is needed because feeding the first one leaves partial matches behind. Its
    // handle is not read, as a new list gives its first data trigger the same handle as h.
    TTriggerList scanned;
    scanned.AddDataTrigger(c.Trigger, c.IgnoreCase);
    EXPECT_EQ(ScanAll(scanned, c.Input), want) << c.Name << " (bulk scan)";
  }
}

TEST(PortTriggers, TriggersMatchingTheSameByteComeNewestFirst) {
  TTriggerList list;
  const uint16_t older = list.AddDataTrigger("z\r", false);
  const uint16_t newer = list.AddDataTrigger("rz\r", false);
  size_t longest = 0;
  for (char c : std::string("rz")) EXPECT_FALSE(list.Feed(static_cast<uint8_t>(c), longest));
  ASSERT_TRUE(list.Feed('\r', longest));
  // Both strings end at this '\r', and the longest match is the 3 bytes of "rz\r", not the 2 of
  // "z\r".
  EXPECT_EQ(longest, 3u);
  EXPECT_EQ(list.MatchedHandles(), (std::vector<uint16_t>{newer, older}));
  EXPECT_EQ(list.TakeMatch(newer), 3u);
  EXPECT_EQ(list.TakeMatch(newer), 0u) << "a match is delivered once";
}

TEST(PortTriggers, LengthLimitAndBadHandles) {
  TTriggerList list;
  try {
    list.AddDataTrigger(std::string(22, 'x'), false);
    FAIL() << "22 bytes accepted";
  } catch (const EPortError& e) {
    EXPECT_EQ(e.ErrorCode(), -5002);
    EXPECT_STREQ(e.what(), "Data trigger too long");
  }
  const uint16_t h = list.AddDataTrigger("rz\r", false);
  list.Drop(h);
  EXPECT_EQ(FeedAll(list, "rz\r"), std::vector<TFiring>{});
  try {
    list.Drop(h);
    FAIL() << "second drop accepted";
  } catch (const EPortError& e) {
    EXPECT_EQ(e.ErrorCode(), -5003);
    EXPECT_STREQ(e.what(), "Bad trigger handle");
  }
  const uint16_t timer = list.AddTimerTrigger();
  EXPECT_THROW(list.ArmStatus(timer, 0, true, {}), EPortError) << "a timer is not a status trigger";
  // The dropped h is still a bad handle although a timer was added since: a freed number is not
  // given out again while higher ones are unused.
  EXPECT_THROW(list.TimerTicksLeft(h, 0), EPortError);
}

TEST(PortTriggers, HandlesAreMultiplesOfEightAndReusedWhenUsedUp) {
  TTriggerList list;
  EXPECT_EQ(list.AddDataTrigger("a", false), 8);
  EXPECT_EQ(list.AddTimerTrigger(), 16);
  // A status handle is a multiple of 8 plus a small number for its kind, here 4, so the fourth
  // slot with skModem gives 33.
  EXPECT_EQ(list.AddStatusTrigger(TStatusKind::skOutUsed), 24 + 4);
  EXPECT_EQ(list.AddStatusTrigger(TStatusKind::skModem), 32 + 1);
  while (list.Count() < 512) list.AddTimerTrigger();  // up to 4096
  // The 512 slots end at 512 * 8 = 4096, so no higher number is left. Dropping 33 frees slot 32
  // whatever the kind was, and a skOutFree trigger then gets 35. With both gaps filled, the next
  // add must fail.
  list.Drop(16);
  list.Drop(33);
  EXPECT_EQ(list.AddTimerTrigger(), 16) << "lowest free multiple of 8";
  EXPECT_EQ(list.AddStatusTrigger(TStatusKind::skOutFree), 32 + 3);
  try {
    list.AddTimerTrigger();
    FAIL() << "more than 512 triggers";
  } catch (const EPortError& e) {
    EXPECT_EQ(e.ErrorCode(), -5001);
  }
}

TEST(PortTriggers, TimersFireOnceAndRearmWithTheirLength) {
  TTriggerList list;
  const uint16_t t = list.AddTimerTrigger();
  // Armed at tick 100 for 18 ticks, it is due at 118: 8 ticks remain at 110, and 117 is one too
  // early.
  list.ArmTimer(t, 100, 18, true);
  EXPECT_EQ(list.TimerTicksLeft(t, 110), 8);
  EXPECT_TRUE(list.TakeExpiredTimers(117).empty());
  EXPECT_EQ(list.TakeExpiredTimers(118), std::vector<uint16_t>{t});
  EXPECT_TRUE(list.TakeExpiredTimers(500).empty()) << "fires once";
  EXPECT_LE(list.TimerTicksLeft(t, 500), 0);
  list.ArmTimer(t, 500, 0, true);  // previous length
  EXPECT_EQ(list.TimerTicksLeft(t, 500), 18);
  list.ArmTimer(t, 500, 5, false);
  EXPECT_TRUE(list.TakeExpiredTimers(600).empty()) << "armed inactive";
}

TEST(PortTriggers, StatusTriggersFireOnceWhenTheirConditionHolds) {
  TTriggerList list;
  const uint16_t drained = list.AddStatusTrigger(TStatusKind::skOutUsed);
  const uint16_t room = list.AddStatusTrigger(TStatusKind::skOutFree);
  const uint16_t carrier = list.AddStatusTrigger(TStatusKind::skModem);
  const TPortStatus busy{true, 5000, 3192};
  list.ArmStatus(drained, 0, true, busy);
  list.ArmStatus(room, 4096, true, busy);
  // The status given when arming is the baseline for a change: carrier is present here, so the
  // trigger fires at the first snapshot without it.
  list.ArmStatus(carrier, kCarrierChangeMask, true, busy);
  EXPECT_TRUE(list.TakeFiredStatus(busy).empty());
  // 8092 free bytes reach the limit of 4096, while 100 used bytes are still above the limit of 0
  // that drained waits for.
  EXPECT_EQ(list.TakeFiredStatus({true, 100, 8092}), std::vector<uint16_t>{room});
  EXPECT_EQ(list.TakeFiredStatus({true, 0, 8192}), std::vector<uint16_t>{drained});
  EXPECT_EQ(list.TakeFiredStatus({false, 0, 8192}), std::vector<uint16_t>{carrier});
  EXPECT_TRUE(list.TakeFiredStatus({true, 0, 8192}).empty()) << "each fires once";

  const uint16_t otherSignals = list.AddStatusTrigger(TStatusKind::skModem);
  // The carrier does drop in the next snapshot, but this mask does not ask for it.
  list.ArmStatus(otherSignals, 16 | 32, true, {true, 0, 0});
  EXPECT_TRUE(list.TakeFiredStatus({false, 0, 0}).empty()) << "a socket has only carrier";
}

}  // namespace
}  // namespace tovrik
