// The engine on a real descriptor port over a socket pair, driven by the scripted
// protocol from the far side, with the test's thread as the user-interface thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/PortRig.h"
#include "support/ScriptedProtocol.h"
#include "support/TestSupport.h"
#include "transfer/ProtocolComponent.h"

namespace tovrik::test {
namespace {

class ProtocolEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Connected());
    protocol_.SetComPort(&rig_.Port());
    protocol_.SetNotifySink(std::make_shared<TTestSink>(rig_.Ui()));
    protocol_.SetProtocol(std::make_unique<TScriptedProtocol>());
    protocol_.SetDestinationDirectory(dir_.path().string());
    protocol_.SetStatusInterval(1);
    events_.Attach(protocol_, rig_.Ui());
  }

  bool PeerSaw(const std::string& text) {
    return rig_.WaitFor([&] { return rig_.Received().find(text) != std::string::npos; });
  }
  bool Finished(int count = 1) { return rig_.WaitFor([&] { return events_.Finishes >= count; }); }
  // Everything the port has queued so far has reached the peer, and everything
  // queued for the user-interface thread has run.
  void Settle() {
    rig_.Port().WriteBlock("#", 1);
    ASSERT_TRUE(PeerSaw("#"));
    ui().RunAll();
  }
  TQueueUiThread& ui() { return static_cast<TQueueUiThread&>(rig_.Ui()); }
  // Starts a transfer and waits until the protocol is ready for commands.
  void Start() {
    protocol_.ReceiveFiles();
    ASSERT_TRUE(PeerSaw("READY\n"));
  }

  TSocketPairRig rig_{std::make_unique<TQueueUiThread>()};
  TempDir dir_;
  TProtocol protocol_;  // after the rig: gone before its port
  TEventRecorder events_;
};

TEST_F(ProtocolEngine, NormalEndFinishesWithZeroAfterTheFirstAndBeforeTheLastStatus) {
  // Twice on the same component: the second run finds the port as the first left it.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    events_.Events.clear();
    const size_t seen = rig_.Received().size();
    protocol_.ReceiveFiles();
    ASSERT_TRUE(rig_.WaitFor([&] { return rig_.Received().find("READY\n", seen) != std::string::npos; }));
    const std::string name = "a" + std::to_string(run) + ".txt";
    rig_.Send("OFFER " + name + " 11\nDATA hello\nDATA  world\nEOF\nEND\n");
    ASSERT_TRUE(Finished(run));
    const std::string path = (dir_ / name).string();
    EXPECT_EQ(events_.Milestones(),
              (std::vector<std::string>{"status 1", "log 0", "accept " + path, "log 1", "status 2", "finish 0"}));
    EXPECT_EQ(ReadFile(dir_ / name), "hello world");
    EXPECT_FALSE(events_.OffUiThread);
    EXPECT_FALSE(protocol_.TransferActive());
    EXPECT_EQ(protocol_.AnnouncedSize(), 11);
    EXPECT_EQ(protocol_.BytesDone(), 11);
    EXPECT_EQ(protocol_.FileName(), path);
  }
  Settle();
  EXPECT_EQ(events_.Finishes, 2) << "exactly one finish per transfer";
}

// However many events and forced updates arrive, a periodic status waits for the
// status interval: with a long one, a whole transfer shows only its first and last.
TEST_F(ProtocolEngine, PeriodicStatusWaitsForTheStatusInterval) {
  protocol_.SetStatusInterval(100000);
  Start();
  std::string script = "OFFER t.bin 4000\n";
  for (int i = 0; i < 400; ++i) script += "DATA 0123456789\n";
  rig_.Send(script + "EOF\nOFFER u 0\nEOF\nEND\n");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(std::count(events_.Events.begin(), events_.Events.end(), "status 0"), 0);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "t.bin"), 4000u);
}

TEST_F(ProtocolEngine, ClosedPortFinishesWithMinus103AndNoStatus) {
  rig_.Port().SetOpen(false);
  protocol_.ReceiveFiles();
  EXPECT_TRUE(events_.Events.empty()) << "the finish is queued, not delivered inside ReceiveFiles";
  ASSERT_TRUE(Finished());
  ui().RunAll();
  EXPECT_EQ(events_.Events, std::vector<std::string>{"finish -103"});
}

TEST_F(ProtocolEngine, NoProtocolDoesNothingAndNoPortIsAnError) {
  protocol_.SetProtocolType(ptNoProtocol);
  protocol_.ReceiveFiles();
  Settle();
  EXPECT_TRUE(events_.Events.empty());
  EXPECT_EQ(rig_.Received(), "#") << "nothing was sent";

  protocol_.SetProtocol(std::make_unique<TScriptedProtocol>());
  protocol_.SetComPort(nullptr);
  try {
    protocol_.ReceiveFiles();
    FAIL() << "started without a port";
  } catch (const EProtocolError& e) {
    EXPECT_EQ(e.ErrorCode(), -1005);
    EXPECT_STREQ(e.what(), "ComPort component not assigned");
  }
}

TEST_F(ProtocolEngine, AbortTransferIdleDoesNothingActiveCancelsWithMinus6005) {
  protocol_.AbortTransfer();
  Settle();
  EXPECT_TRUE(events_.Events.empty());

  Start();
  rig_.Send("OFFER part.bin 100\nDATA abc\n");
  ASSERT_TRUE(PeerSaw("GO\n"));
  protocol_.AbortTransfer();
  ASSERT_TRUE(Finished());
  EXPECT_TRUE(PeerSaw("CANCEL\nBYE\n"));
  const auto m = events_.Milestones();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(m.end() - 3, m.end()),
            (std::vector<std::string>{"log 2", "status 2", "finish -6005"}));
  EXPECT_EQ(protocol_.TransferStatus(), tsCancelRequested);
  EXPECT_EQ(ReadFile(dir_ / "part.bin"), "abc") << "the partial file is closed and kept";
  protocol_.AbortTransfer();  // over: nothing more
  Settle();
  EXPECT_EQ(events_.Finishes, 1);
}

TEST_F(ProtocolEngine, PortClosingDuringATransferCancelsIt) {
  Start();
  rig_.Send("OFFER a 10\n");
  ASSERT_TRUE(PeerSaw("GO\n"));
  rig_.Port().SetOpen(false);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(events_.LastFinish, -6005);
  EXPECT_TRUE(PeerSaw("CANCEL\n")) << "the cancel went out before the port closed";
  ui().RunAll();
  EXPECT_EQ(events_.Finishes, 1);
}

TEST_F(ProtocolEngine, PeerHangingUpCancelsOrAbortsOnCarrierLoss) {
  struct TCase {
    bool AbortNoCarrier;
    int Finish;
  };
  for (const TCase c : {TCase{false, -6005}, TCase{true, -6014}}) {
    SCOPED_TRACE(c.AbortNoCarrier);
    if (!rig_.Port().Open()) {
      rig_.Reopen();
      ASSERT_TRUE(rig_.Connected());
    }
    const int before = events_.Finishes;
    protocol_.SetAbortNoCarrier(c.AbortNoCarrier);
    const size_t seen = rig_.Received().size();
    protocol_.ReceiveFiles();
    ASSERT_TRUE(rig_.WaitFor([&] { return rig_.Received().find("READY\n", seen) != std::string::npos; }));
    rig_.Hangup();
    ASSERT_TRUE(Finished(before + 1));
    EXPECT_EQ(events_.LastFinish, c.Finish);
    ASSERT_TRUE(rig_.WaitFor([&] { return !rig_.Port().Open(); }));
  }
}

TEST_F(ProtocolEngine, RunningOutOfTriggerSlotsFinishesWithMinus5001AndLeaksNone) {
  std::vector<uint16_t> filler;
  try {
    for (;;) filler.push_back(rig_.Port().NewTimerTrigger());
  } catch (const EPortError& e) {
    ASSERT_EQ(e.ErrorCode(), -5001);
  }
  ASSERT_GE(filler.size(), 3u);
  // Three free slots: two timers and an output trigger, then none for the rest.
  for (int i = 0; i < 3; ++i) {
    rig_.Port().DropTrigger(filler.back());
    filler.pop_back();
  }
  protocol_.ReceiveFiles();
  ASSERT_TRUE(Finished());
  ui().RunAll();
  EXPECT_EQ(events_.Events, std::vector<std::string>{"finish -5001"});
  for (int i = 0; i < 3; ++i) filler.push_back(rig_.Port().NewTimerTrigger());
  EXPECT_THROW(rig_.Port().NewTimerTrigger(), EPortError) << "the triggers taken were given back";
  for (uint16_t h : filler) rig_.Port().DropTrigger(h);

  events_.Events.clear();
  Start();
  rig_.Send("END\n");
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(events_.LastFinish, 0);
}

TEST_F(ProtocolEngine, ReportedErrorsAreTheFinishCodeElseTheLastStatusIsMapped) {
  Start();
  rig_.Send("ERROR -5\nERROR -6008\nEND\n");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(events_.LastFinish, -6008) << "the last reported code wins";
  const auto m = events_.Milestones();
  EXPECT_EQ(std::count(m.begin(), m.end(), "error -5"), 1);
  EXPECT_EQ(protocol_.TransferError(), -6008);

  Start();
  rig_.Send("STATUS 4708\nEND\n");
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(events_.LastFinish, -6006) << "a time out in protocol is a fatal time out";
}

// An exception inside a pass ends the transfer with -6014 and its window closed;
// the port's thread goes on and carries the next transfer.
TEST_F(ProtocolEngine, ExceptionInsideAPassFinishesTheTransfer) {
  Start();
  rig_.Send("OFFER t 5\nDATA xy\nTHROW\n");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(events_.LastFinish, -6014);
  const auto m = events_.Milestones();
  EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const std::string& e) { return e.rfind("error", 0) == 0; }), 0);
  EXPECT_EQ(m[m.size() - 2], "status 2");
  EXPECT_TRUE(rig_.Port().Open());

  Start();
  rig_.Send("END\n");
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(events_.LastFinish, 0);
}

// The user-interface thread stays busy for the whole transfer (longer than each
// notification waits, shortened to 20 ms): every status and log is lost, the offer
// counts as refused, and the transfer runs to its end.
TEST_F(ProtocolEngine, BusyUserInterfaceThreadLosesStatusAndRefusesFiles) {
  protocol_.SetNotifyWaitMs(20);
  protocol_.ReceiveFiles();  // the first status is shown: this is the user-interface thread
  ASSERT_TRUE(PeerSaw("READY\n"));
  events_.Events.clear();
  rig_.Send("OFFER lost.txt 3\nEND\n");
  // Spin without running the user-interface thread's queue until the transfer
  // has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPortWaitMs * 3);
  while (rig_.Received().find("BYE\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(rig_.Received().find("SKIP\nBYE\n"), std::string::npos) << rig_.Received();
  EXPECT_EQ(rig_.Received().find("GO"), std::string::npos);
  ASSERT_TRUE(Finished());
  ui().RunAll();
  EXPECT_EQ(events_.Events, std::vector<std::string>{"finish 0"}) << "the late calls never ran";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "lost.txt"));
}

TEST_F(ProtocolEngine, AcceptHandlerMayRenameOrRefuse) {
  protocol_.OnProtocolAccept = [&](TCustomProtocol&, bool& accept, std::string& name) {
    accept = name.find("no") == std::string::npos;
    name += ".renamed";
  };
  Start();
  rig_.Send("OFFER yes 1\nDATA y\nEOF\nOFFER no 1\nEND\n");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(ReadFile(dir_ / "yes.renamed"), "y");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no.renamed"));
  EXPECT_TRUE(PeerSaw("GO\nOK\nSKIP\nBYE\n"));
}

TEST_F(ProtocolEngine, StepsRunOnTheDispatchingThreadAndNameTheirStatesInTheLog) {
  rig_.FdPort().SetLogging(true);
  Start();
  rig_.Send("ERROR -5\nEND\n");
  ASSERT_TRUE(Finished());
  std::vector<std::string> entries;
  for (const auto& e : rig_.FdPort().Dispatcher().DispatchLog())
    if (e.Kind == TDispatchEntry::deUser) entries.push_back(e.Text);
  const auto wait = std::find(entries.begin(), entries.end(), "sWait");
  const auto cleanup = std::find(entries.begin(), entries.end(), "sCleanup");
  const auto code = std::find(entries.begin(), entries.end(), "ErrorCode:-5");
  EXPECT_TRUE(wait < cleanup && cleanup < code && code != entries.end());
}

}  // namespace
}  // namespace tovrik::test
