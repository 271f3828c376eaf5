// TFdPort on a socket pair: the shared port cases with the test's thread as the
// user-interface thread, and what only a descriptor port does (no user-interface
// thread at all, as in tovrik-cli; descriptors given back as they were).
#include "platform/FdPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ComPortCases.h"
#include "support/PortRig.h"

namespace tovrik::test {
namespace {

INSTANTIATE_TEST_SUITE_P(
    FdPort, ComPortCases,
    ::testing::Values(TRigMaker{"SocketPair",
                                [] { return std::make_unique<TSocketPairRig>(std::make_unique<TQueueUiThread>()); }}),
    RigName);

struct TPair {
  int Near = -1, Far = -1;
  TPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Near = fds[0];
    Far = fds[1];
  }
  ~TPair() {
    if (Near >= 0) close(Near);
    if (Far >= 0) close(Far);
  }
  std::string ReadFar(size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
      const ssize_t got = read(Far, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
};

bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < kPortWaitMs; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Without a user-interface thread every handler and published event runs on the
// dispatching thread, and the port closes itself there when the peer goes.
TEST(FdPort, WithoutAUserInterfaceThreadAllRunsOnTheDispatchingThread) {
  TPair pair;
  TFdPort port(pair.Near, pair.Near);
  std::mutex m;
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard lk(m);
    seen.push_back(what + (port.OnDispatcherThread() ? "@dispatcher" : "@other"));
  };
  port.AddStringTrigger("rz\r", false);
  port.AttachTriggerHandler([&](const TPortEvent& ev) {
    if (ev.Msg == tmData) note("reader data");
  });
  port.OnTriggerData = [&](TComPort&, uint16_t) { note("published data"); };
  port.WatchPortState([&](TPortState s) { note("state " + std::to_string(s)); });
  std::atomic<int> ui{-1};
  port.SetOpen(true);
  port.PostToDispatcher([&] { ui = port.CallOnUiThread([] {}, 1000) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return ui != -1; }));
  EXPECT_EQ(ui, 1) << "with no user-interface thread the call runs at once";

  ASSERT_EQ(write(pair.Far, "rz\r", 3), 3);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lk(m);
    return seen.size() == 3;
  }));
  close(pair.Far);
  pair.Far = -1;
  ASSERT_TRUE(Eventually([&] { return !port.Open(); }));
  port.SetOpen(false);  // joins the thread that closed the port
  std::lock_guard lk(m);
  // The published events are the port's own handler, attached first.
  const std::vector<std::string> want = {"state 0@other", "published data@dispatcher", "reader data@dispatcher",
                                         "state 1@dispatcher", "state 2@dispatcher"};
  EXPECT_EQ(seen, want);
}

TEST(FdPort, DescriptorsAreCheckedAndGivenBackAsTheyWere) {
  TFdPort none;
  try {
    none.SetOpen(true);
    FAIL() << "opened without descriptors";
  } catch (const EPortError& e) {
    EXPECT_EQ(e.ErrorCode(), ecNotOpen);
  }
  EXPECT_FALSE(none.Open());

  TPair pair;
  const int flags = fcntl(pair.Near, F_GETFL);
  ASSERT_EQ(flags & O_NONBLOCK, 0);
  {
    TFdPort port(pair.Near, pair.Near);
    port.SetOpen(true);
    EXPECT_NE(fcntl(pair.Near, F_GETFL) & O_NONBLOCK, 0) << "non-blocking while open";
    EXPECT_THROW(port.SetDescriptors(-1, -1), std::logic_error);
    port.WriteBlock("bye", 3);
    port.SetOpen(false);
    EXPECT_EQ(fcntl(pair.Near, F_GETFL), flags);
    EXPECT_EQ(pair.ReadFar(3), "bye") << "queued output leaves before the port closes";
    port.SetOpen(true);
  }  // destroyed open
  EXPECT_EQ(fcntl(pair.Near, F_GETFL), flags) << "still open: the port did not own it";

  TPair owned;
  {
    TFdPort port(owned.Near, owned.Near, true);
    port.SetOpen(true);
    port.SetOpen(false);
  }
  EXPECT_EQ(fcntl(owned.Near, F_GETFL), -1) << "an owned descriptor is closed with the port";
  owned.Near = -1;
}

// Separate descriptors for reading and writing, as with standard input and output.
TEST(FdPort, ReadsOneDescriptorAndWritesAnother) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::string got;
  std::mutex m;
  {
    TFdPort port(in[0], out[1]);
    port.AttachTriggerHandler(
        [&](const TPortEvent& ev) {
          if (ev.Msg != tmAvail) return;
          const auto span = port.Peek();
          std::lock_guard lk(m);
          got.append(reinterpret_cast<const char*>(span.data()), span.size());
          port.Consume(span.size());
          port.WriteBlock(span.data(), 0);
          port.WriteByte('!');
        },
        hdDispatcher);
    port.SetOpen(true);
    ASSERT_EQ(write(in[1], "ping", 4), 4);
    char reply = 0;
    ASSERT_EQ(read(out[0], &reply, 1), 1);
    EXPECT_EQ(reply, '!');
    std::lock_guard lk(m);
    EXPECT_EQ(got, "ping");
  }
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

}  // namespace
}  // namespace tovrik::test
