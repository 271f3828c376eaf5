/*
 * Feeds TPortDispatcher by hand, without a transport: Received() plays the arriving bytes,
 * TakeOutput() fetches what was written, and Tick() follows a change of the clock. Received()
 * looks for trigger strings and raises availability and data events in the order of the stream,
 * with the bytes readable up to the end of a match when its event comes. Handlers attached with
 * hdDispatcher run inside the call that raised the event. For the other kinds the tests call
 * Received() on a second thread and use TMainQueue to choose when the main thread runs its calls.
 * Reading and writing need Opened() first.
 */
#include "platform/PortDispatcher.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrik {
namespace {

// A port with a settable clock and a handler that records every event together
// with the readable byte count at that moment.
struct TRecorder {
  // To let time pass, a test adds to Now and then calls Tick(). The port's clock reads Now through
  // this, so a TRecorder must not be copied or moved.
  int64_t Now = 1000;
  TPortDispatcher Port{[this] { return Now; }};
  struct TSeen {
    TPortEvent Event;
    size_t Readable;
    bool operator==(const TSeen&) const = default;
  };
  std::vector<TSeen> Seen;
  int Handler = 0;

  TRecorder() {
    Port.Opened();
    // Attached before the handlers of a test, so an event is recorded before one of them can read
    // or discard input.
    Handler = Port.AttachTriggerHandler(
        [this](const TPortEvent& ev) { Seen.push_back({ev, Port.InBuffUsed()}); }, hdDispatcher);
  }
  std::vector<TSeen> DataEvents() const {
    std::vector<TSeen> out;
    for (const auto& s : Seen)
      if (s.Event.Msg == tmData) out.push_back(s);
    return out;
  }
  std::string ReadAll() {
    std::string s(Port.InBuffUsed(), '\0');
    s.resize(Port.ReadBlock(s.data(), s.size()));
    return s;
  }
};

// The number means different things: for tmAvail the count of bytes announced, for tmData the
// length of the match, which is 3 for "rz\r".
TPortEvent Avail(uint32_t n) { return {tmAvail, kAvailTriggerHandle, n}; }
TPortEvent Data(uint16_t h, uint32_t n) { return {tmData, h, n}; }

TEST(PortTriggerDispatch, AnnouncesBytesInFrontOfAMatchThenTheMatchThenTheRest) {
  TRecorder r;
  const uint16_t rz = r.Port.AddStringTrigger("rz\r", false);
  r.Port.Received("ab rz\r**B0");
  // The match ends at byte 6, so 6 bytes are readable from the start, but the first event
  // announces just the 3 in front of it. The last event announces all 10, since nobody has read
  // anything.
  const std::vector<TRecorder::TSeen> want = {
      {Avail(3), 6}, {Data(rz, 3), 6}, {Avail(10), 10}};
  EXPECT_EQ(r.Seen, want);
  EXPECT_EQ(r.ReadAll(), "ab rz\r**B0") << "matching leaves the bytes in the input";
}

// Any split of the input into reads gives the same data events, each raised when
// exactly the bytes up to the end of its match are readable, and the same bytes.
TEST(PortTriggerDispatch, SplitSweepFindsTheSameMatches) {
  const std::string input = "xrz\r rrz\r RZ\r rz";
  // The pairs include a == b and both ends of the input, so empty reads are covered too.
  for (size_t a = 0; a <= input.size(); ++a) {
    for (size_t b = a; b <= input.size(); ++b) {
      TRecorder r;
      const uint16_t rz = r.Port.AddStringTrigger("rz\r", false);
      r.Port.Received(input.substr(0, a));
      r.Port.Received(input.substr(a, b - a));
      r.Port.Received(input.substr(b));
      // The matches end at bytes 4 and 9. In "rrz\r" the first "r" must not spoil the match,
      // "RZ\r" differs in case, and the "rz" at the end lacks its "\r".
      const std::vector<TRecorder::TSeen> want = {{Data(rz, 3), 4}, {Data(rz, 3), 9}};
      ASSERT_EQ(r.DataEvents(), want) << "split at " << a << ", " << b;
      ASSERT_EQ(r.Seen.back().Event, Avail(static_cast<uint32_t>(input.size())));
      ASSERT_EQ(r.ReadAll(), input);
    }
  }
}

TEST(PortTriggerDispatch, ReaderTakingAvailableBytesSeesEveryByteOnce) {
  TRecorder r;
  r.Port.AddStringTrigger("rz\r", false);
  std::string taken;
  r.Port.AttachTriggerHandler(
      [&](const TPortEvent& ev) {
        if (ev.Msg != tmAvail) return;
        // ev.Data sets the limit of the read. At a match more bytes than that are readable, namely
        // those of the trigger's string.
        std::string chunk(ev.Data, '\0');
        chunk.resize(r.Port.ReadBlock(chunk.data(), chunk.size()));
        taken += chunk;
      },
      hdDispatcher);
  // The "r" at the end of the first chunk is already taken when "z\r" arrives, and the match is
  // still found: matching does not need the bytes to stay in the input.
  for (const char* chunk : {"hello r", "z\rworld", "rz", "\r!"}) r.Port.Received(chunk);
  EXPECT_EQ(taken, "hello rz\rworldrz\r!");
  EXPECT_EQ(r.DataEvents().size(), 2u);
  EXPECT_EQ(r.Port.InBuffUsed(), 0u);
}

TEST(PortTriggerDispatch, TwoMatchesAtOneByteComeNewestFirstAfterOneAvailability) {
  TRecorder r;
  const uint16_t older = r.Port.AddStringTrigger("z\r", false);
  const uint16_t newer = r.Port.AddStringTrigger("rz\r", false);
  r.Port.Received("abrz\r");
  // The longer match starts at byte 2 and the shorter at byte 3. The bytes in front are counted up
  // to the longer one, hence Avail(2).
  const std::vector<TRecorder::TSeen> want = {{Avail(2), 5}, {Data(newer, 3), 5}, {Data(older, 2), 5}, {Avail(5), 5}};
  EXPECT_EQ(r.Seen, want);
}

TEST(PortTriggerDispatch, HandlerMayDropTriggersAndDetachHandlersDuringDelivery) {
  TRecorder r;
  const uint16_t older = r.Port.AddStringTrigger("z\r", false);
  const uint16_t newer = r.Port.AddStringTrigger("rz\r", false);
  int lateCalls = 0;
  // Declared ahead of the first handler, which captures it by reference. The handle is filled in
  // by the second attach, which has to come later so that the dropping handler runs first.
  int late = 0;
  // Handlers run in order of attachment: this one drops both triggers and detaches
  // the handler after it at the first match.
  TPortDispatcher& port = r.Port;
  port.DetachTriggerHandler(r.Handler);
  port.AttachTriggerHandler(
      [&](const TPortEvent& ev) {
        if (ev.Msg != tmData) return;
        // Dropping a handle twice throws. A match of the older trigger that was still delivered
        // after its drop would therefore show up here as an EPortError.
        port.DropTrigger(ev.TriggerHandle);
        if (ev.TriggerHandle == newer) port.DropTrigger(older);
        port.DetachTriggerHandler(late);
      },
      hdDispatcher);
  late = port.AttachTriggerHandler([&](const TPortEvent&) { ++lateCalls; }, hdDispatcher);
  // No byte stands in front of the first match, so the data event comes first and the late handler
  // is gone before its turn. A leading byte would raise an availability event that reaches it.
  port.Received("rz\rrz\r");
  EXPECT_EQ(lateCalls, 0);
  EXPECT_THROW(port.DropTrigger(newer), EPortError) << "dropped by the handler";
  EXPECT_THROW(port.DropTrigger(older), EPortError);
}

TEST(PortTriggerDispatch, ThresholdAndDropRules) {
  TRecorder r;
  r.Port.SetAvailThreshold(4);
  r.Port.Received("abc");
  EXPECT_TRUE(r.Seen.empty()) << "below the threshold";
  r.Port.Received("d");
  ASSERT_EQ(r.Seen.size(), 1u);
  EXPECT_EQ(r.Seen[0].Event, Avail(4));
  // Dropping the availability trigger is the same as setting its threshold to 0.
  r.Port.DropTrigger(kAvailTriggerHandle);
  EXPECT_EQ(r.Port.AvailThreshold(), 0u);
  r.Port.Received("efgh");
  EXPECT_EQ(r.Seen.size(), 1u) << "threshold 0 raises nothing";

  const uint16_t h = r.Port.AddStringTrigger("x", false);
  r.Port.Closed();
  // Had this removed the trigger, the same call after Opened() would throw.
  r.Port.DropTrigger(h);  // closed: nothing happens
  r.Port.Opened();
  r.Port.DropTrigger(h);
  r.Port.BeginShutdown();
  EXPECT_EQ(r.Port.AddStringTrigger("rz\r", false), 0) << "no triggers while shutting down";
}

TEST(PortTriggerDispatch, TimersAndStatusTriggersFireOnTicks) {
  TRecorder r;
  const uint16_t timeout = r.Port.NewTimerTrigger();
  const uint16_t drained = r.Port.NewStatusTrigger(TStatusKind::skOutUsed);
  const uint16_t carrier = r.Port.NewStatusTrigger(TStatusKind::skModem);
  // The carrier is present before its trigger is armed, so that losing it later counts as a
  // change.
  r.Port.TransportChanged(0, true);
  r.Port.ArmTimerTrigger(timeout, 20, true);
  r.Port.WriteBlock("hello", 5);
  EXPECT_EQ(r.Port.PendingOutputCount(), 5u);
  // Fires when the pending output is down to 0. TakeOutput alone does not get there: the 5 bytes
  // count as pending until TransportChanged reports 0.
  r.Port.ArmStatusTrigger(drained, 0, true);
  r.Port.ArmStatusTrigger(carrier, kCarrierChangeMask, true);
  r.Now += 19;
  r.Port.Tick();
  EXPECT_EQ(r.Port.TimerTicksLeft(timeout), 1);
  EXPECT_TRUE(r.Seen.empty());

  std::string block;
  ASSERT_TRUE(r.Port.TakeOutput(block));
  EXPECT_EQ(block, "hello");
  EXPECT_EQ(r.Port.PendingOutputCount(), 5u) << "held by the transport";
  r.Port.TransportChanged(0, true);
  r.Now += 1;
  // The clock is now 20 past arming, so the timer is due. The event for the drained output is
  // expected before it, and the one for the carrier after the carrier is lost.
  r.Port.Tick();
  r.Port.TransportChanged(0, false);
  r.Port.Tick();
  const std::vector<TPortEvent> want = {{tmStatus, drained, 0}, {tmTimer, timeout, 0}, {tmStatus, carrier, 0}};
  std::vector<TPortEvent> seen;
  for (const auto& s : r.Seen) seen.push_back(s.Event);
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(r.Port.CarrierPresent());
}

TEST(PortTriggerDispatch, OutputKeepsWriteBoundariesAndNeedsAnOpenPort) {
  TRecorder r;
  int wakes = 0;
  r.Port.SetWake([&] { ++wakes; });
  r.Port.WriteByte('\r');
  r.Port.WriteBlock("\x1b[A", 3);
  // An empty write neither wakes the transport nor queues a block, so three writes give two wakes
  // and two blocks.
  r.Port.WriteBlock("", 0);
  EXPECT_EQ(wakes, 2);
  std::string a, b, c;
  ASSERT_TRUE(r.Port.TakeOutput(a));
  ASSERT_TRUE(r.Port.TakeOutput(b));
  EXPECT_FALSE(r.Port.TakeOutput(c));
  EXPECT_EQ(a, "\r");
  EXPECT_EQ(b, "\x1b[A");
  r.Port.WriteBlock("zz", 2);
  r.Port.DiscardOutput();
  EXPECT_FALSE(r.Port.TakeOutput(c));

  r.Port.Closed();
  try {
    r.Port.WriteByte('x');
    FAIL() << "written to a closed port";
  } catch (const EPortError& e) {
    EXPECT_EQ(e.ErrorCode(), -103);
  }
  EXPECT_THROW(r.Port.ReadByte(), EPortError);
}

TEST(PortTriggerDispatch, DiscardInputDropsUnscannedBytesToo) {
  TRecorder r;
  const uint16_t rz = r.Port.AddStringTrigger("rz\r", false);
  r.Port.AttachTriggerHandler(
      [&](const TPortEvent& ev) {
        if (ev.Msg == tmData) r.Port.DiscardInput();  // a transfer starting
      },
      hdDispatcher);
  // The handler discards at the end of the first "rz\r", while the second match and "tail" are not
  // yet scanned. They must go as well, which leaves one data event and an empty input.
  r.Port.Received("rz\rrz\rtail");
  EXPECT_EQ(r.DataEvents().size(), 1u);
  EXPECT_EQ(r.DataEvents()[0].Event, Data(rz, 3));
  EXPECT_EQ(r.Port.InBuffUsed(), 0u);
}

TEST(PortTriggerDispatch, PortStateWatchersAreToldInOrder) {
  TPortDispatcher port;
  std::vector<int> seen;
  int second = 0;
  port.WatchPortState([&](TPortState s) {
    // 10 and 20 tell the two watchers apart. The states give 1 and 2, hence 11 and 12; a 21 would
    // mean that the second watcher was called after its removal. The second notification unwatches
    // the same handle again, which must do no harm.
    seen.push_back(10 + s);
    port.UnwatchPortState(second);
  });
  second = port.WatchPortState([&](TPortState s) { seen.push_back(20 + s); });
  port.NotifyPortState(psClosing);
  port.NotifyPortState(psClosed);
  EXPECT_EQ(seen, (std::vector<int>{11, 12}));
}

TEST(PortTriggerDispatch, DispatchLogIsBoundedAndDumped) {
  TRecorder r;
  r.Port.SetLogging(true);
  r.Port.Received(std::string(100, 'a'));
  r.Port.WriteBlock("ok", 2);
  r.Port.AddDispatchEntry("state 3");
  auto log = r.Port.DispatchLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].Kind, TDispatchEntry::deReadCom);
  // Count keeps the real length of the read, 100, while the text is cut to kLogDataBytes.
  EXPECT_EQ(log[0].Count, 100u);
  EXPECT_EQ(log[0].Text.size(), TPortDispatcher::kLogDataBytes);
  EXPECT_EQ(log[1].Kind, TDispatchEntry::deTrigger);
  EXPECT_EQ(log[2].Kind, TDispatchEntry::deWriteCom);
  EXPECT_EQ(log[3].Text, "state 3");

  test::TempDir dir;
  ASSERT_TRUE(r.Port.DumpLog((dir / "PORT.LOG").string()));
  const std::string text = test::ReadFile(dir / "PORT.LOG");
  // The entry starts with the clock's value, 1000 in a new TRecorder, and shows the bytes in hex:
  // "ok" is 6F 6B.
  EXPECT_NE(text.find("1000 WriteCom 2: 6F 6B\n"), std::string::npos) << text;
  EXPECT_NE(text.find("User state 3\n"), std::string::npos);

  for (int i = 0; i < 3000; ++i) r.Port.AddDispatchEntry("x");
  EXPECT_EQ(r.Port.DispatchLog().size(), TPortDispatcher::kLogEntries);
  r.Port.SetLogging(false);
  r.Port.ClearDispatchLog();
  // Entries added while logging is off are dropped, so the cleared log stays empty.
  r.Port.AddDispatchEntry("y");
  EXPECT_TRUE(r.Port.DispatchLog().empty());
}

// A stand-in for the user-interface thread: runs posted closures when asked.
class TMainQueue {
 public:
  void Post(std::function<void()> fn) {
    {
      std::lock_guard lk(m_);
      q_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  // Waits until a closure is posted, without running it.
  void WaitPosted() {
    std::unique_lock lk(m_);
    // The condition also covers a closure posted before the wait began, when the notification has
    // already passed.
    cv_.wait(lk, [&] { return !q_.empty(); });
  }
  void RunAll() {
    // The queue is swapped out under the lock and run without it, so a closure may call Post()
    // again; what it posts waits for the next RunAll().
    std::deque<std::function<void()>> q;
    {
      std::lock_guard lk(m_);
      q.swap(q_);
    }
    for (auto& fn : q) fn();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

// Has to be built on the thread that plays the main thread, since MainId is taken there. Main is
// declared before Port and so outlives it.
struct TThreadedPort {
  TMainQueue Main;
  std::thread::id MainId = std::this_thread::get_id();
  TPortDispatcher Port;
  TThreadedPort() {
    Port.SetMainThread([this](std::function<void()> fn) { Main.Post(std::move(fn)); },
                       [this] { return std::this_thread::get_id() == MainId; });
    Port.Opened();
  }
};

TEST(PortTriggerDispatch, MainThreadHandlersRunOnTheMainThreadWhileTheDispatcherWaits) {
  TThreadedPort t;
  std::vector<std::thread::id> where;
  t.Port.AttachTriggerHandler([&](const TPortEvent&) { where.push_back(std::this_thread::get_id()); },
                              hdMainThread);
  std::thread dispatcher([&] { t.Port.Received("abc"); });
  // Received() waits on its own thread for the posted call, so the queue must be run before the
  // join.
  t.Main.WaitPosted();
  t.Main.RunAll();
  dispatcher.join();
  ASSERT_EQ(where.size(), 1u);
  EXPECT_EQ(where[0], t.MainId);
}

// The main thread is busy while "menu rz\r" and a header arrive: nothing is
// dropped. Once it is free the calls run in the order of the events, the early
// availability call takes only the bytes in front of the trigger's string, and
// the trigger's handler can switch the reader off before anyone reads past it.
TEST(PortTriggerDispatch, LateMainThreadCallsRunInOrderAndNeverReadPastALaterTrigger) {
  TThreadedPort t;
  // A short wait lets Received() give up on the busy main thread and go on, with its call still
  // queued for RunAll().
  t.Port.SetMainThreadWait(10);
  const uint16_t rz = t.Port.AddStringTrigger("rz\r", false);
  std::string shown;
  std::vector<TPortEvent> seen;
  int reader = 0;
  reader = t.Port.AttachTriggerHandler(
      [&](const TPortEvent& ev) {
        if (ev.Msg != tmAvail) return;
        std::string chunk(ev.Data, '\0');
        chunk.resize(t.Port.ReadBlock(chunk.data(), chunk.size()));
        shown += chunk;
      },
      hdMainThread);
  t.Port.AttachTriggerHandler(
      [&](const TPortEvent& ev) {
        seen.push_back(ev);
        if (ev.Msg == tmData) t.Port.DetachTriggerHandler(reader);  // the transfer takes over
      },
      hdPosted);
  std::thread([&] {
    t.Port.Received("menu ");
    t.Port.Received("rz\r**\x18" "B00");
  }).join();  // the main thread stays busy all along
  EXPECT_EQ(shown, "") << "nothing ran while the main thread was busy";
  t.Main.RunAll();
  EXPECT_EQ(shown, "menu ");
  // The bytes in front were read before the published availability call ran, so
  // it had nothing to tell; the one after the data event tells what is left.
  const std::vector<TPortEvent> want = {{tmData, rz, 3}, {tmAvail, kAvailTriggerHandle, 9}};
  EXPECT_EQ(seen, want) << "exactly one data event";
  // The 3 bytes of "rz\r" and the 6 of the header make 9.
  EXPECT_EQ(t.Port.InBuffUsed(), 9u) << "the trigger's string and the header are left for the transfer";
}

TEST(PortTriggerDispatch, ShutdownEndsAWaitForTheMainThread) {
  TThreadedPort t;
  t.Port.SetMainThreadWait(600000);  // a shutdown that did not end the wait hangs the test
  t.Port.AttachTriggerHandler([](const TPortEvent&) {}, hdMainThread);
  std::thread dispatcher([&] { t.Port.Received("abc"); });
  t.Main.WaitPosted();
  t.Port.BeginShutdown();
  dispatcher.join();
  int calls = 0;
  t.Port.AttachTriggerHandler([&](const TPortEvent&) { ++calls; }, hdDispatcher);
  // The call posted before the shutdown is still queued. Running it now must deliver nothing, not
  // even to the handler attached since.
  t.Main.RunAll();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tovrik
