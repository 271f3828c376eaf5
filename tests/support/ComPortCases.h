// The cases every communications port must pass, whatever carries its bytes.
// A test program includes this once and instantiates ComPortCases with the rigs
// it has (support/PortRig.h): the toolkit-free one runs TFdPort on a socket pair,
// the Qt one TSocketPort on the loopback and TFdPort with the Qt event loop.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/PortRig.h"

namespace tovrik::test {

class ComPortCases : public ::testing::TestWithParam<TRigMaker> {
 protected:
  void SetUp() override {
    rig_ = GetParam().Make();
    ASSERT_TRUE(rig_->Connected());
  }
  TPortRig& Rig() { return *rig_; }
  TCustomComPort& Port() { return rig_->Port(); }

  // Spins the test's own thread (which stays busy: nothing queued for it runs)
  // until cond holds.
  static bool SpinUntil(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPortWaitMs);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The positive sign that nothing more is on its way: a job posted now to the
  // dispatching thread posts a marker to the user-interface thread, and the test
  // waits (running that thread) until the marker has run. Whatever the port had
  // queued on either thread before has run by then.
  bool Settled() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    Port().PostToDispatcher([this, done] { Rig().Ui().Post([done] { *done = true; }); });
    return Rig().WaitFor([done] { return done->load(); });
  }
  // The same through the user-interface thread's queue alone.
  bool UiQueueRan() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    Rig().Ui().Post([done] { *done = true; });
    return Rig().WaitFor([done] { return done->load(); });
  }

  std::unique_ptr<TPortRig> rig_;
};

// Bytes as a fast peer sends them: a pattern that shows any lost, doubled or
// reordered byte.
inline std::string PatternBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST_P(ComPortCases, CarriesBytesBothWaysAndMatchesTriggersAcrossReads) {
  std::string shown;
  std::vector<uint16_t> fired;
  bool onUi = true;
  const uint16_t rz = Port().AddStringTrigger("rz\r", false);
  Port().AttachTriggerHandler([&](const TPortEvent& ev) {
    onUi = onUi && Rig().Ui().IsUiThread();
    if (ev.Msg != tmAvail) return;
    std::string chunk(ev.Data, '\0');
    chunk.resize(Port().ReadBlock(chunk.data(), chunk.size()));
    shown += chunk;
  });
  Port().OnTriggerData = [&](TComPort&, uint16_t handle) {
    onUi = onUi && Rig().Ui().IsUiThread();
    fired.push_back(handle);
  };

  Rig().Send("hello r");
  ASSERT_TRUE(Rig().WaitFor([&] { return shown == "hello r"; })) << shown;
  Rig().Send("z\r world");
  ASSERT_TRUE(Rig().WaitFor([&] { return shown == "hello rz\r world" && !fired.empty(); })) << shown;
  EXPECT_EQ(fired, std::vector<uint16_t>{rz});
  EXPECT_TRUE(onUi);

  Port().WriteByte('\r');
  Port().WriteBlock("\x1b[A", 3);
  ASSERT_TRUE(Rig().WaitFor([&] { return Rig().Received().size() == 4; }));
  EXPECT_EQ(Rig().Received(), "\r\x1b[A");
}

// A reader on the dispatching thread sees all waiting bytes as one span and takes
// them under one lock; Peek is refused to other threads.
TEST_P(ComPortCases, DispatcherHandlersReadInBulkOnTheDispatchingThread) {
  std::mutex m;
  std::string got;
  std::atomic<bool> elsewhere{true};
  Port().SetAvailThreshold(1);
  Port().AttachTriggerHandler(
      [&](const TPortEvent& ev) {
        if (Rig().Ui().IsUiThread() || !Port().OnDispatcherThread()) elsewhere = false;
        if (ev.Msg != tmAvail) return;
        const auto span = Port().Peek();
        std::lock_guard lk(m);
        got.append(reinterpret_cast<const char*>(span.data()), span.size());
        Port().Consume(span.size());
      },
      hdDispatcher);
  const std::string bytes = PatternBytes(200000);
  Rig().Send(bytes);
  ASSERT_TRUE(Rig().WaitFor([&] {
    std::lock_guard lk(m);
    return got.size() == bytes.size();
  }));
  EXPECT_TRUE(got == bytes);
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(Port().InBuffUsed(), 0u);
  EXPECT_THROW(Port().Peek(), std::logic_error);
  EXPECT_FALSE(Port().OnDispatcherThread());
}

TEST_P(ComPortCases, TimerAndStatusTriggersFire) {
  std::vector<TPortEvent> seen;
  Port().OnTrigger = [&](TComPort&, TTriggerMessage msg, uint16_t h, uint32_t data) {
    if (msg != tmAvail) seen.push_back({msg, h, data});
  };
  const uint16_t timer = Port().NewTimerTrigger();
  const uint16_t drained = Port().NewStatusTrigger(TStatusKind::skOutUsed);
  Port().WriteBlock(std::string(4000, 'x').data(), 4000);
  Port().ArmStatusTrigger(drained, 0, true);
  Port().ArmTimerTrigger(timer, 2, true);
  ASSERT_TRUE(Rig().WaitFor([&] { return seen.size() == 2; }));
  EXPECT_NE(std::find(seen.begin(), seen.end(), TPortEvent{tmTimer, timer, 0}), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), TPortEvent{tmStatus, drained, 0}), seen.end());
  EXPECT_TRUE(Rig().WaitFor([&] { return Rig().Received().size() == 4000; }));
  EXPECT_EQ(Port().PendingOutputCount(), 0u);
}

TEST_P(ComPortCases, PeerClosingClosesThePortAndTellsTheWatchers) {
  std::vector<TPortState> states;
  bool openWhileClosing = false;
  bool onUi = true;
  Port().WatchPortState([&](TPortState s) {
    states.push_back(s);
    onUi = onUi && Rig().Ui().IsUiThread();
    if (s == psClosing) openWhileClosing = Port().Open();
  });
  std::vector<std::string> errors;
  Port().OnPortError = [&](TComPort&, const std::string& e) { errors.push_back(e); };
  Rig().Hangup();
  ASSERT_TRUE(Rig().WaitFor([&] { return !Port().Open(); }));
  EXPECT_EQ(states, (std::vector<TPortState>{psClosing, psClosed}));
  EXPECT_TRUE(openWhileClosing);
  EXPECT_TRUE(onUi);
  EXPECT_TRUE(errors.empty()) << "an orderly close is no error: " << errors.front();
  EXPECT_FALSE(Port().CarrierPresent());
  try {
    Port().WriteByte('x');
    FAIL() << "written to a closed port";
  } catch (const EPortError& e) {
    EXPECT_EQ(e.ErrorCode(), -103);
  }
}

TEST_P(ComPortCases, ReopensAfterClosingAndKeepsItsTriggers) {
  const uint16_t rz = Port().AddStringTrigger("rz\r", false);
  std::vector<uint16_t> fired;
  Port().OnTriggerData = [&](TComPort&, uint16_t handle) { fired.push_back(handle); };
  Rig().Send("r");
  ASSERT_TRUE(Rig().WaitFor([&] { return Port().InBuffUsed() == 1; }));
  Port().SetOpen(false);
  EXPECT_FALSE(Port().Open());
  Rig().Reopen();
  ASSERT_TRUE(Rig().Connected());
  EXPECT_EQ(Port().InBuffUsed(), 0u) << "a new connection starts empty";
  Rig().Send("z\ragain rz\r");
  ASSERT_TRUE(Rig().WaitFor([&] { return Port().InBuffUsed() == 11 && !fired.empty(); }));
  EXPECT_EQ(fired, std::vector<uint16_t>{rz}) << "no match across connections";
}

// A peer faster than the reader is read no further than the high-water mark; the
// port reads on once the reader has caught up, and nothing is lost.
TEST_P(ComPortCases, AFastPeerIsReadNoFurtherThanTheHighWaterMark) {
  constexpr size_t kMark = 64 * 1024;
  Port().SetReceiveHighWater(kMark);
  const std::string bytes = PatternBytes(8 * kMark);
  Rig().Send(bytes);
  ASSERT_TRUE(Rig().WaitFor([&] { return Port().InBuffUsed() == kMark; }));
  // Another turn of the dispatching thread and the event loop changes nothing:
  // the port stops reading.
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Port().InBuffUsed(), kMark);
  EXPECT_LE(Port().Dispatcher().ReceiveCapacity(), 4 * kMark);

  std::mutex m;
  std::string got;
  auto drain = [&] {
    const auto span = Port().Peek();
    std::lock_guard lk(m);
    got.append(reinterpret_cast<const char*>(span.data()), span.size());
    Port().Consume(span.size());
  };
  Port().AttachTriggerHandler([&](const TPortEvent& ev) {
    if (ev.Msg == tmAvail) drain();
  }, hdDispatcher);
  Port().PostToDispatcher(drain);
  ASSERT_TRUE(Rig().WaitFor([&] {
    std::lock_guard lk(m);
    return got.size() == bytes.size();
  }));
  EXPECT_TRUE(got == bytes);
  EXPECT_LE(Port().Dispatcher().ReceiveCapacity(), 4 * kMark);
}

// Jobs run on the dispatching thread in the order posted, between events; on a
// closed port there is no such thread and a job runs at once.
TEST_P(ComPortCases, JobsRunInOrderOnTheDispatchingThread) {
  std::mutex m;
  std::vector<int> order;
  std::atomic<bool> onDispatcher{true};
  for (int i = 0; i < 5; ++i)
    Port().PostToDispatcher([&, i] {
      onDispatcher = onDispatcher && Port().OnDispatcherThread();
      std::lock_guard lk(m);
      order.push_back(i);
    });
  ASSERT_TRUE(Rig().WaitFor([&] {
    std::lock_guard lk(m);
    return order.size() == 5;
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(onDispatcher);

  // A job posted while closing still runs, before the port is closed.
  bool ranWhileOpen = false;
  Port().WatchPortState([&](TPortState s) {
    if (s == psClosing) Port().PostToDispatcher([&] { ranWhileOpen = Port().Open(); });
  });
  Port().SetOpen(false);
  EXPECT_TRUE(ranWhileOpen);
  bool ranNow = false;
  Port().PostToDispatcher([&] { ranNow = true; });
  EXPECT_TRUE(ranNow);
}

// CallOnUiThread runs its work on the user-interface thread; a call that the
// thread does not take up in time never runs, and closing the port releases a
// waiting call at once, however long it was willing to wait.
TEST_P(ComPortCases, CallsOnTheUiThreadAreBoundedAndReleasedByClosing) {
  std::atomic<int> answered{-1};
  bool ranOnUi = false;
  Port().PostToDispatcher([&] {
    answered = Port().CallOnUiThread([&] { ranOnUi = Rig().Ui().IsUiThread(); }, kPortWaitMs);
  });
  ASSERT_TRUE(Rig().WaitFor([&] { return answered != -1; }));
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(ranOnUi);

  std::atomic<bool> lateRan{false};
  answered = -1;
  Port().PostToDispatcher([&] { answered = Port().CallOnUiThread([&] { lateRan = true; }, 50); });
  ASSERT_TRUE(SpinUntil([&] { return answered != -1; }));  // the user-interface thread stays busy
  EXPECT_EQ(answered, 0);
  ASSERT_TRUE(UiQueueRan());
  EXPECT_FALSE(lateRan) << "a call released unanswered never runs late";

  std::atomic<bool> waiting{false};
  answered = -1;
  Port().PostToDispatcher([&] {
    waiting = true;
    answered = Port().CallOnUiThread([&] { lateRan = true; }, 600000);  // a hang would fail the test
  });
  ASSERT_TRUE(SpinUntil([&] { return waiting.load(); }));
  Port().SetOpen(false);
  EXPECT_FALSE(Port().Open());
  EXPECT_EQ(answered, 0);
  ASSERT_TRUE(UiQueueRan());
  EXPECT_FALSE(lateRan);
}

// A handler on the dispatching thread may close the port: the call returns, and
// the port closes right after, telling its watchers.
TEST_P(ComPortCases, SetOpenFalseFromADispatcherHandlerReturns) {
  std::vector<TPortState> states;
  std::mutex m;
  Port().WatchPortState([&](TPortState s) {
    std::lock_guard lk(m);
    states.push_back(s);
  });
  std::atomic<bool> returned{false};
  Port().AddStringTrigger("\x18\x18\x18\x18\x18", false);
  Port().AttachTriggerHandler(
      [&](const TPortEvent& ev) {
        if (ev.Msg != tmData) return;
        Port().SetOpen(false);
        returned = true;
      },
      hdDispatcher);
  Rig().Send("\x18\x18\x18\x18\x18");
  ASSERT_TRUE(Rig().WaitFor([&] { return returned && !Port().Open(); }));
  std::lock_guard lk(m);
  EXPECT_EQ(states, (std::vector<TPortState>{psClosing, psClosed}));
}

// "rz" CR arrives while the user-interface thread is busy for longer than the
// port waits for it (the wait shortened to 20 ms): the trigger's event is not
// lost, it is raised exactly once when the thread is free, and a main-thread
// reader never reads past it.
TEST_P(ComPortCases, ATriggerWhileTheUiThreadIsBusyIsRaisedOnceAfterwards) {
  const uint16_t rz = Port().AddStringTrigger("rz\r", false);
  std::string shown;
  int reader = 0;
  reader = Port().AttachTriggerHandler([&](const TPortEvent& ev) {
    if (ev.Msg != tmAvail) return;
    std::string chunk(ev.Data, '\0');
    chunk.resize(Port().ReadBlock(chunk.data(), chunk.size()));
    shown += chunk;
  });
  std::vector<uint16_t> fired;
  Port().OnTriggerData = [&](TComPort&, uint16_t handle) {
    fired.push_back(handle);
    Port().DetachTriggerHandler(reader);  // a transfer takes the port from here
  };
  const std::string header = "**\x18" "B0100000023be50\r\n";
  Port().SetMainThreadWait(20);
  Rig().Send("menu rz\r" + header);
  ASSERT_TRUE(SpinUntil([&] { return Port().InBuffUsed() > 0; }));
  ASSERT_TRUE(SpinUntil([&] { return Port().InBuffUsed() == 8 + header.size(); })) << "all received, none read";
  // The dispatching thread is past its waits once it runs a job posted now.
  std::atomic<bool> idle{false};
  Port().PostToDispatcher([&] { idle = true; });
  ASSERT_TRUE(SpinUntil([&] { return idle.load(); }));
  EXPECT_TRUE(fired.empty());
  ASSERT_TRUE(Rig().WaitFor([&] { return !fired.empty(); }));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(fired, std::vector<uint16_t>{rz});
  EXPECT_EQ(shown, "menu ");
  EXPECT_EQ(Port().InBuffUsed(), 3 + header.size());
}

}  // namespace tovrik::test
