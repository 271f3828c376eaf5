// The store's faults: each gives one EStoreError saying what is wrong, and none
// leaves the database other than as it was before the failed write.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "store/MailStore.h"
#include "store/StoreTestSupport.h"

namespace tovrik {
namespace {

using test::Hispamsx;
using test::Numbered;
using test::TempDir;
using test::TestPacket;

// A forked child running `body`, which may tell the test it got somewhere by
// Signal() and waits for Release() with Hold(). Its exit code is body's.
class TForkedChild {
 public:
  // The child runs body inside this constructor and never returns from it, so the test code after
  // the declaration runs only in the parent. Exit codes tell the outcomes apart: body's own value,
  // 3 for a Locked store, 4 for another store fault, 5 for any other exception.
  explicit TForkedChild(const std::function<int(TForkedChild&)>& body) {
    if (pipe(toParent_) != 0 || pipe(toChild_) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(toParent_[0]);
      // With its own copy of this write end open, the child's read in Hold() could never reach the
      // end of the input.
      close(toChild_[1]);
      int code = 1;
      try {
        code = body(*this);
      } catch (const EStoreError& e) {
        code = e.Fault() == TStoreFault::Locked ? 3 : 4;
      } catch (...) {
        code = 5;
      }
      // Not exit(): that would run the exit handlers and flush the buffered output copied from the
      // test process.
      _exit(code);
    }
    close(toParent_[1]);
    close(toChild_[0]);
  }
  // A child nobody waited for is killed and reaped here, so a failed assertion leaves no process
  // behind. After Wait() the pid may belong to another process, hence the check of reaped_.
  ~TForkedChild() {
    Release();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(toParent_[0]);
  }

  // In the child.
  void Signal() { (void)!write(toParent_[1], "x", 1); }
  void Hold() {
    char c;
    // No byte is ever sent on this pipe; the loop ends when read returns 0, at the end of the
    // input.
    while (read(toChild_[0], &c, 1) > 0) {
    }
  }

  // In the test: waits for the child's signal (false after 30 s or its end).
  bool WaitForSignal() {
    pollfd p{toParent_[0], POLLIN, 0};
    // poll also returns 1 when the child has ended and its pipe end is closed; the read below then
    // gets 0 bytes and the answer is false.
    if (poll(&p, 1, 30000) != 1) return false;
    char c;
    return read(toParent_[0], &c, 1) == 1;
  }
  void Release() {
    if (toChild_[1] >= 0) close(toChild_[1]);
    // Marks the end as closed, since the destructor calls Release() again and the number may by
    // then name another descriptor.
    toChild_[1] = -1;
  }
  void Kill() { kill(pid_, SIGKILL); }
  // The exit code, or -signal.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
};

std::string IntegrityCheck(const std::filesystem::path& file) {
  TSqliteDb db(file.string(), false, 5000);
  // SQLite answers with the single row "ok" when it finds nothing wrong, and with descriptions of
  // the damage otherwise, so the first row is enough.
  TStatement s(db, "PRAGMA integrity_check");
  return s.Step() ? s.Text(0) : "";
}

// A store with the five messages of a built packet.
void FiveMessages(const TempDir& dir) {
  TestPacket p;
  p.Conferences = {{"1", "One", {Numbered("1", "a"), Numbered("2", "b"), Numbered("3", "c")}},
                   {"2", "Two", {Numbered("1", "d"), Numbered("2", "e")}}};
  p.Write(dir / "p");
  TMailStore store(dir / "tovrik.db");
  ASSERT_EQ(store.Import(dir / "p").Added, 5);
}

// Returns the fault of the EStoreError that action throws. An action that throws nothing fails the
// test and yields Other; other exceptions pass through to GoogleTest.
TStoreFault FaultOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("The message store "), std::string::npos) << e.what();
    return e.Fault();
  }
  ADD_FAILURE() << "no EStoreError";
  return TStoreFault::Other;
}

TEST(StoreFaults, ADatabaseThatCannotBeOpened) {
  TempDir dir;
  // A regular file stands where the path needs a folder, so the database below it can be neither
  // found nor created.
  test::WriteFile(dir / "file", "x");
  EXPECT_EQ(FaultOf([&] { TMailStore s(dir / "file" / "tovrik.db"); }), TStoreFault::CannotOpen);
  std::filesystem::create_directory(dir / "folder.db");
  EXPECT_EQ(FaultOf([&] { TMailStore s(dir / "folder.db"); }), TStoreFault::CannotOpen);
  std::filesystem::create_directory(dir / "locked");
  test::TReadOnlyFolder readOnly(dir / "locked", {});
  // Permissions do not stop every user (root writes anyway), so the case counts only where the
  // folder really refuses.
  if (readOnly.Refuses()) {
    EXPECT_EQ(FaultOf([&] { TMailStore s(dir / "locked" / "tovrik.db"); }), TStoreFault::CannotOpen);
  }
}

TEST(StoreFaults, ACorruptOrNewerDatabase) {
  TempDir dir;
  test::WriteFile(dir / "text.db", std::string(10000, 'x'));
  EXPECT_EQ(FaultOf([&] { TMailStore s(dir / "text.db"); }), TStoreFault::Corrupt);

  {
    TMailStore store(dir / "tovrik.db");
    store.Import(Hispamsx());
  }
  // Every page after the second overwritten: the file still opens as an SQLite
  // database, and the first use of its tables fails.
  {
    // Opening with in as well as out keeps the contents; out alone would empty the file first.
    std::fstream f(dir / "tovrik.db", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8192);
    const std::string junk(1 << 20, '\x55');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // The first call that throws ends the action, so the damage may show at opening or in any of the
  // later uses.
  EXPECT_EQ(FaultOf([&] {
              TMailStore s(dir / "tovrik.db");
              s.UnreadCounts();
              TSearchRequest r;
              r.Query = "msx";
              s.Search(r);
              s.Import(Hispamsx());
            }),
            TStoreFault::Corrupt);

  {
    TMailStore store(dir / "new.db");
  }
  {
    TSqliteDb db((dir / "new.db").string(), false, 1000);
    db.Exec("PRAGMA user_version = 99");
  }
  EXPECT_EQ(FaultOf([&] { TMailStore s(dir / "new.db"); }), TStoreFault::TooNew);
}

TEST(StoreFaults, AFullDiskLeavesTheStoreAsItWas) {
  TempDir dir;
  FiveMessages(dir);
  {
    TMailStore store(dir / "tovrik.db");
    const auto size = std::filesystem::file_size(dir / "tovrik.db");
    // Leaves room for 65,536 more bytes, which must stay less than the import needs or no fault
    // would arise.
    test::FileSizeLimit limit(size + 64 * 1024);
    EXPECT_EQ(FaultOf([&] { store.Import(Hispamsx()); }), TStoreFault::DiskFull);
  }
  EXPECT_EQ(IntegrityCheck(dir / "tovrik.db"), "ok");
  TMailStore store(dir / "tovrik.db");
  EXPECT_EQ(store.MessageCount(), 5);
  // Messages already stored do not count as added, so the full 2037 shows that the failed import
  // left none behind.
  EXPECT_EQ(store.Import(Hispamsx()).Added, 2037);
}

TEST(StoreFaults, AKillDuringAnImportLeavesTheStoreAsBefore) {
  TempDir dir;
  FiveMessages(dir);
  // Scanned before the fork, so the child finds the packet ready in its copied memory.
  const TScannedPacket& packet = Hispamsx();
  TForkedChild child([&](TForkedChild& self) {
    TMailStore store(dir / "tovrik.db");
    TImportOptions options;
    options.Progress = [&](int64_t done, int64_t) {
      // The child stops here with the import unfinished, so the kill lands in the middle of it.
      // This relies on Progress being called with exactly 1000.
      if (done == 1000) {
        self.Signal();
        self.Hold();
      }
      return true;
    };
    store.Import(packet, options);
    return 0;
  });
  ASSERT_TRUE(child.WaitForSignal());
  child.Kill();
  // A negative result proves that the signal ended the child, not a normal exit.
  EXPECT_EQ(child.Wait(), -SIGKILL);

  EXPECT_EQ(IntegrityCheck(dir / "tovrik.db"), "ok");
  TMailStore store(dir / "tovrik.db");
  EXPECT_EQ(store.MessageCount(), 5);
  TSearchRequest msx;
  msx.Query = "msx";
  // The search index must be back as it was too: none of the five messages contains this word.
  EXPECT_TRUE(store.Search(msx).empty());
  EXPECT_EQ(store.Import(packet).Added, 2037);
}

TEST(StoreFaults, AnImportStoppedByItsCallerKeepsNothing) {
  TempDir dir;
  FiveMessages(dir);
  TMailStore store(dir / "tovrik.db");
  TImportOptions options;
  // Returning false at 100 stops the import, which then returns a result with Cancelled set and
  // throws nothing.
  options.Progress = [](int64_t done, int64_t) { return done < 100; };
  const TImportResult stopped = store.Import(Hispamsx(), options);
  EXPECT_TRUE(stopped.Cancelled);
  EXPECT_EQ(stopped.Added, 0);
  EXPECT_EQ(store.MessageCount(), 5);
}

TEST(StoreFaults, AnotherProgramsWriteMakesThisOneWaitThenReport) {
  TempDir dir;
  FiveMessages(dir);
  TForkedChild holder([&](TForkedChild& self) {
    TSqliteDb db((dir / "tovrik.db").string(), false, 1000);
    // BEGIN IMMEDIATE takes SQLite's write lock at once. The transaction is never committed, so
    // closing the connection rolls the update back.
    db.Exec("BEGIN IMMEDIATE; UPDATE message SET read = 1");
    self.Signal();
    self.Hold();
    return 0;
  });
  ASSERT_TRUE(holder.WaitForSignal());
  {
    // Reading goes on while the other writes; writing waits, then reports.
    TMailStore store(dir / "tovrik.db", 200);
    EXPECT_EQ(store.MessageCount(), 5);
    const int64_t id = *store.FindMessage("TESTBBS", 1, 1);
    EXPECT_EQ(FaultOf([&] { store.SetRead(id, true); }), TStoreFault::Locked);
    EXPECT_EQ(FaultOf([&] { store.Import(Hispamsx()); }), TStoreFault::Locked);
    holder.Release();
    // Once the child has ended its lock is gone, so the same store object can write again below.
    EXPECT_EQ(holder.Wait(), 0);
    store.SetRead(id, true);
    EXPECT_TRUE(store.IsRead(id));
    // Conference 1 has three messages and only one was marked here: 3 - 1 = 2.
    EXPECT_EQ(store.UnreadCounts("TESTBBS")[0].Unread, 2);  // the other's write never committed
  }
  EXPECT_EQ(IntegrityCheck(dir / "tovrik.db"), "ok");
}

TEST(StoreFaults, TwoProgramsImportingAtOnceNeverCorruptIt) {
  TempDir dir;
  TestPacket p;
  p.Conferences = {{"1", "One", {Numbered("1", "a"), Numbered("2", "b")}}};
  p.Write(dir / "p");
  const TScannedPacket& real = Hispamsx();
  // Both start on a store that does not exist yet, so they race to make it too.
  TForkedChild* children[2] = {};
  auto body = [&](bool big) {
    // big is copied because the returned lambda outlives this call; the rest is captured by
    // reference from the test.
    return [&, big](TForkedChild& self) {
      self.Hold();
      TMailStore store(dir / "tovrik.db", 30000);
      const TImportResult r = big ? store.Import(real) : store.Import(dir / "p");
      // Code 6 means the import finished with the wrong count, distinct from the codes for
      // exceptions.
      return r.Added == (big ? 2037 : 2) ? 0 : 6;
    };
  };
  TForkedChild a(body(true)), b(body(false));
  children[0] = &a;
  children[1] = &b;
  for (TForkedChild* c : children) c->Release();
  const int codeA = a.Wait(), codeB = b.Wait();
  // Each one waited for the other (or, past its time-out, said so).
  EXPECT_TRUE(codeA == 0 || codeA == 3) << codeA;
  EXPECT_TRUE(codeB == 0 || codeB == 3) << codeB;
  EXPECT_EQ(IntegrityCheck(dir / "tovrik.db"), "ok");
  TMailStore store(dir / "tovrik.db");
  // An import that reported Locked must have added nothing: codes 0 and 0 give 2039, 3 and 0 give
  // 2.
  EXPECT_EQ(store.MessageCount(), (codeA == 0 ? 2037 : 0) + (codeB == 0 ? 2 : 0));
}

}  // namespace
}  // namespace tovrik
