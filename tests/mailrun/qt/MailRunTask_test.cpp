// The mail run as the window runs it: on a thread of its own, with its progress
// and end as signals on the window's thread, the window's event loop going on
// meanwhile, and Cancel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "mailrun/qt/MailRunTask.h"
#include "support/MailPeers.h"
#include "support/TestSupport.h"

// Runs real FTP fetches from a test server on the loopback of files and folders that the fixture
// makes, and checks three endings: a whole packet, a cancel from a Progress handler, and a task
// destroyed mid-run. Each test writes the packet, starts the server, connects handlers, calls
// Start and then spins the event loop, since the handlers run only while this thread handles
// events. The metatype lets QSignalSpy hold the result as a signal argument.
Q_DECLARE_METATYPE(tovrik::TMailRunResult)

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct MailRunTaskFtp : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    if (const std::string missing = test::MailPeersMissing(); !missing.empty()) TOVRIK_MISSING_PEER(missing);
    fs::create_directories(dir / "server");
    // Made up front because fs::is_empty in the cancel tests throws on a folder that does not
    // exist.
    fs::create_directories(dir / "downloads");
  }
  TMailRunJob Job(const test::TMailServer& server) const {
    TMailRunJob job;
    job.Account = {server.Url(), "TESTBBS", "reader"};
    job.Password = "s3cret pass";
    job.DownloadFolder = dir / "downloads";
    return job;
  }
};

TEST_F(MailRunTaskFtp, RunsBesideTheEventLoopAndReportsOnItsThread) {
  // 3 << 20 is 3,145,728 bytes.
  const std::string packet(3 << 20, 'p');
  WriteFile(dir / "server" / "TESTBBS.qwk", packet);
  const test::TMailServer server(test::TMailPeer::Ftp, dir / "server", {});
  ASSERT_TRUE(server.Listening());

  TMailRunTask task;
  int progressOnOtherThreads = 0;
  qint64 lastBytes = 0;
  // Connected without a context object, so the lambda runs directly on whichever thread emits;
  // that is what lets the counter catch a Progress from the wrong one.
  QObject::connect(&task, &TMailRunTask::Progress, [&](TMailRunPhase, qint64 bytes, qint64, double) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++progressOnOtherThreads;
    lastBytes = bytes;
  });
  std::optional<TMailRunResult> result;
  QObject::connect(&task, &TMailRunTask::Finished, [&](const TMailRunResult& r) { result = r; });
  ASSERT_TRUE(task.Start(TMailTransferSettings{}, Job(server)));
  EXPECT_TRUE(task.Running());
  EXPECT_FALSE(task.Start(TMailTransferSettings{}, Job(server))) << "one run at a time";

  // Attached after the lambda above, so result is already set when the spy sees the signal and
  // wait() returns. No events have been processed here since Start, so a queued end cannot have
  // slipped past.
  QSignalSpy finished(&task, &TMailRunTask::Finished);
  ASSERT_TRUE(finished.wait(int(test::kPeerWait.count())));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Outcome, TMailRunOutcome::moFetched) << result->Reason;
  EXPECT_EQ(ReadFile(result->Packet), packet);
  EXPECT_EQ(lastBytes, qint64(packet.size()));
  EXPECT_EQ(progressOnOtherThreads, 0);
  EXPECT_FALSE(task.Running());
}

TEST_F(MailRunTaskFtp, CancelEndsAStalledRunWhileTheWindowGoesOn) {
  WriteFile(dir / "server" / "TESTBBS.qwk", std::string(100000, 'p'));
  test::TMailServerOptions options;
  options.StallAfter = 1000;
  const test::TMailServer server(test::TMailPeer::Ftp, dir / "server", options);
  ASSERT_TRUE(server.Listening());

  TMailRunTask task;
  // The window's timers keep running; the Cancel button is one of its events.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  // Cancel needs a Progress after the sixth tick, about 60 ms in at 10 ms each, so this also
  // relies on Progress still coming while the transfer stands still.
  QObject::connect(&task, &TMailRunTask::Progress, [&](TMailRunPhase, qint64 bytes, qint64, double) {
    if (bytes > 0 && ticks > 5) task.Cancel();
  });
  std::optional<TMailRunResult> result;
  QObject::connect(&task, &TMailRunTask::Finished, [&](const TMailRunResult& r) { result = r; });
  TMailTransferSettings settings;
  settings.StallTimeoutMs = 600000;  // only Cancel ends it
  ASSERT_TRUE(task.Start(settings, Job(server)));
  QSignalSpy finished(&task, &TMailRunTask::Finished);
  ASSERT_TRUE(finished.wait(int(test::kPeerWait.count())));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Outcome, TMailRunOutcome::moCancelled) << result->Reason;
  EXPECT_GT(ticks, 5);
  EXPECT_TRUE(fs::is_empty(dir / "downloads"));
}

TEST_F(MailRunTaskFtp, ATaskGoneMidRunCancelsIt) {
  WriteFile(dir / "server" / "TESTBBS.qwk", std::string(100000, 'p'));
  test::TMailServerOptions options;
  options.StallAfter = 1000;
  const test::TMailServer server(test::TMailPeer::Ftp, dir / "server", options);
  ASSERT_TRUE(server.Listening());
  TMailTransferSettings settings;
  // Ten minutes, so the stall timeout cannot be what ends the run.
  settings.StallTimeoutMs = 600000;
  {
    TMailRunTask task;
    bool moved = false;
    // Once set, moved stays set, even if a later Progress reports 0 bytes.
    QObject::connect(&task, &TMailRunTask::Progress, [&](TMailRunPhase, qint64 bytes, qint64, double) {
      moved = moved || bytes > 0;
    });
    ASSERT_TRUE(task.Start(settings, Job(server)));
    const auto deadline = std::chrono::steady_clock::now() + test::kPeerWait;
    while (!moved && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(moved);
  }
  // No events are processed between the end of the task's scope and this check, so its destructor
  // has to have the partial file removed before it returns.
  EXPECT_TRUE(fs::is_empty(dir / "downloads")) << "the partial packet went with the run";
}

}  // namespace
}  // namespace tovrik
