/*
 * Hands packets to an import worker and checks the outcomes it reports back. Each test queues
 * packets with Enqueue, waits in TOutcomes until enough outcomes have arrived, and then looks at
 * the list. The outcomes are added on the worker's thread and awaited on the test's, so a mutex
 * and a condition variable stand between the two. What the store holds afterwards is counted
 * through a second store object open on the same database file.
 */
#include "store/ImportWorker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "store/StoreTestSupport.h"

namespace tovrik {
namespace {

using test::Numbered;
using test::TempDir;
using test::TestPacket;

// The outcomes the worker reports, waited for by the test.
struct TOutcomes {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<TImportOutcome> List;

  void Add(const TImportOutcome& outcome) {
    std::lock_guard<std::mutex> lock(Mutex);
    List.push_back(outcome);
    Changed.notify_all();
  }
  // True once at least count outcomes are in, including those that came before the call; false
  // after 60 seconds, so a stuck worker fails the test instead of hanging it.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(60), [&] { return List.size() >= count; });
  }
};

TEST(ImportWorker, ImportsQueuedPacketsOffTheCallersThread) {
  TempDir dir;
  TestPacket p;
  p.Conferences = {{"1", "One", {Numbered("1", "a"), Numbered("2", "b")}}};
  p.Write(dir / "p");
  const std::thread::id caller = std::this_thread::get_id();
  TOutcomes outcomes;
  bool offThread = true;
  TMailStore ui(dir / "tovrik.db");
  {
    TImportWorker worker(dir / "tovrik.db", [&](const TImportOutcome& o) {
      // Written before Add takes the lock, so the test's thread sees the value once WaitFor has
      // counted the outcome.
      offThread = offThread && std::this_thread::get_id() != caller;
      outcomes.Add(o);
    });
    worker.Enqueue(dir / "p", "/packets/TESTBBS.QWK");
    worker.Enqueue(dir / "p");              // again: nothing new
    worker.Enqueue(dir / "missing");        // a packet that cannot be read
    ASSERT_TRUE(outcomes.WaitFor(3));
  }
  EXPECT_TRUE(offThread);
  ASSERT_TRUE(outcomes.List[0].Result);
  EXPECT_EQ(outcomes.List[0].Result->Added, 2);
  ASSERT_TRUE(outcomes.List[1].Result);
  EXPECT_EQ(outcomes.List[1].Result->Added, 0);
  // An unreadable packet gives only an error text naming its path; the fault stays empty because
  // the store itself did not fail.
  EXPECT_FALSE(outcomes.List[2].Result);
  EXPECT_FALSE(outcomes.List[2].Fault);
  EXPECT_NE(outcomes.List[2].Error.find("missing"), std::string::npos) << outcomes.List[2].Error;
  EXPECT_EQ(ui.MessageCount(), 2);
}

TEST(ImportWorker, AStoreThatCannotBeOpenedIsReportedNotThrown) {
  TempDir dir;
  // A regular file stands where the database's folder should be, so opening fails whatever the
  // user's permissions are.
  test::WriteFile(dir / "file", "x");
  TestPacket p;
  p.Conferences = {{"1", "One", {Numbered("1", "a")}}};
  p.Write(dir / "p");
  TOutcomes outcomes;
  TImportWorker worker(dir / "file" / "tovrik.db", [&](const TImportOutcome& o) { outcomes.Add(o); });
  worker.Enqueue(dir / "p");
  ASSERT_TRUE(outcomes.WaitFor(1));
  EXPECT_EQ(outcomes.List[0].Fault, TStoreFault::CannotOpen);
  EXPECT_NE(outcomes.List[0].Error.find("cannot be opened"), std::string::npos);
}

TEST(ImportWorker, StopEndsTheImportUnderWayAndKeepsNothingOfIt) {
  TempDir dir;
  TestPacket p;
  std::vector<test::TestMessage> many;
  for (int i = 1; i <= 500; ++i) many.push_back(Numbered(std::to_string(i), "m" + std::to_string(i)));
  p.Conferences = {{"1", "One", many}};
  p.Write(dir / "p");
  TMailStore ui(dir / "tovrik.db");
  TOutcomes outcomes;
  // The worker's import waits at its 100th message until the test has asked it
  // to stop.
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, stopped = false;
  TImportWorker worker(
      dir / "tovrik.db", [&](const TImportOutcome& o) { outcomes.Add(o); },
      [&](const std::filesystem::path&, int64_t done, int64_t) {
        // Only the 100th of 500 messages blocks, so the import is held with work both done and
        // still to do.
        if (done != 100) return;
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return stopped; });
      });
  worker.Enqueue(dir / "p");
  worker.Enqueue(dir / "p");
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside; }));
  }
  // Stop has to return while the import is still held in the callback; if it waited for the
  // import, the release below would never be reached.
  worker.Stop();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  changed.notify_all();
  ASSERT_TRUE(outcomes.WaitFor(1));
  EXPECT_FALSE(outcomes.List[0].Result);
  EXPECT_EQ(outcomes.List[0].Error, "The import was stopped.");
  // Zero, although 100 messages had been reached: a stopped import is undone as a whole.
  EXPECT_EQ(ui.MessageCount(), 0);
}

}  // namespace
}  // namespace tovrik
