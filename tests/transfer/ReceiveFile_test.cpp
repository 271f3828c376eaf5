// The engine's file side without a port: the buffered writer and the generic open
// and close hooks, on real files.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "transfer/ProtocolEngine.h"

namespace tovrik::test {
namespace {

// The buffer size as a signed number, to match the signed file offsets it is added to and compared
// with.
constexpr int64_t kBuf = static_cast<int64_t>(kWriteBufferSize);

// Letters that depend on position and salt. The i / 26 term shifts every row of 26 by one letter
// (index 0 gives 'a', index 26 gives 'b'), so data misplaced by one row does not look right; the
// pattern repeats after 676 bytes.
std::string Pattern(size_t n, int salt = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26 + salt) % 26);
  return s;
}

// A record with an open file, written the way a protocol writes: each block at
// the file offset, which then advances.
struct TFileRecord {
  TransferState St;
  // The action must be in the settings before the open hook runs, because that hook decides by it
  // what happens to an existing file. Opening may fail without an exception, so tests look at
  // St.FileOpen or St.ErrorCode.
  explicit TFileRecord(const std::filesystem::path& path, TWriteFailAction action = wfWriteAnyway) {
    St.Pathname = path.string();
    St.Settings.WriteFailAction = action;
    OpenForWriteGeneric(St);
  }
  // The offset advances only after the block was accepted; on failure it still names the place of
  // the block that was not taken.
  bool Write(const std::string& bytes) {
    if (!WriteBlockBuffered(St, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return false;
    St.FileOffset += static_cast<int64_t>(bytes.size());
    return true;
  }
  // Plays the part of a sender that starts again elsewhere: only the offset is moved, and the
  // writer has to notice that it no longer follows on from the buffered data.
  bool WriteAt(int64_t offset, const std::string& bytes) {
    St.FileOffset = offset;
    return Write(bytes);
  }
  void Close() { CloseWrittenGeneric(St); }
};

TEST(ReceiveFile, BlocksUpToTheBufferEndStayInMemoryOneByteMoreFlushes) {
  TempDir dir;
  TFileRecord r(dir / "f");
  ASSERT_TRUE(r.St.FileOpen);
  // Five writes make up this length: one byte short of a buffer, 1 byte, 1 byte, a whole buffer,
  // and the remaining buffer size + 4. The last two start with data already buffered, so neither
  // fits in what is left.
  const std::string data = Pattern(3 * kWriteBufferSize + 5);
  ASSERT_TRUE(r.Write(data.substr(0, kWriteBufferSize - 1)));
  ASSERT_TRUE(r.Write(data.substr(kWriteBufferSize - 1, 1)));  // ends exactly at the buffer end
  EXPECT_EQ(std::filesystem::file_size(dir / "f"), 0u) << "a full buffer is not written yet";
  ASSERT_TRUE(r.Write(data.substr(kWriteBufferSize, 1)));
  EXPECT_EQ(std::filesystem::file_size(dir / "f"), kWriteBufferSize) << "one byte past it flushes it";
  // After the flush the buffer stands for the part of the file that begins at the byte which did
  // not fit.
  EXPECT_EQ(r.St.BufferStart, kBuf);
  ASSERT_TRUE(r.Write(data.substr(kWriteBufferSize + 1, kWriteBufferSize)));  // one whole buffer, not aligned
  ASSERT_TRUE(r.Write(data.substr(2 * kWriteBufferSize + 1)));                // longer than what is left
  r.Close();
  EXPECT_FALSE(r.St.FileOpen);
  EXPECT_EQ(ReadFile(dir / "f"), data);
}

TEST(ReceiveFile, BackwardMovesInsideAndBeforeTheBufferRewriteFromThere) {
  struct TCase {
    const char* Name;
    int64_t First;   // bytes written first (garbage beyond Back)
    int64_t Back;    // where the sender starts again
  };
  // The offsets are chosen around the buffer's start: a move back within it can be handled in
  // memory, while one before it concerns bytes already written to the file.
  const TCase cases[] = {
      {"inside the buffer", 5000, 3000},
      {"at the buffer start", kBuf + 100, kBuf},
      {"before the buffer", 2 * kBuf + 100, 100},
      {"to the very start", 3000, 0},
      {"one byte back", kBuf + 1, kBuf},
  };
  const std::string good = Pattern(3 * kWriteBufferSize);
  for (const auto& c : cases) {
    TempDir dir;
    TFileRecord r(dir / "f");
    // Right bytes up to Back, then filler from another salt in place of the data that will be sent
    // again.
    std::string first = good.substr(0, c.Back) + Pattern(c.First - c.Back, 3);
    ASSERT_TRUE(r.Write(first)) << c.Name;
    // The second write runs to the end of the good data and so replaces all the filler; any of it
    // left over, or a block put in the wrong place, makes the comparison fail.
    ASSERT_TRUE(r.WriteAt(c.Back, good.substr(c.Back))) << c.Name;
    r.Close();
    EXPECT_EQ(ReadFile(dir / "f"), good) << c.Name;
  }
}

// Blocks of any size, some of them spoilt and sent again from an earlier point,
// as a sender answering ZRPOS would: the file always ends up right.
TEST(ReceiveFile, ResendSweepEndsWithTheRightFile) {
  // A fixed seed makes every run use the same blocks and resends, so a failing round can be
  // repeated.
  std::mt19937 rng(15);
  for (int round = 0; round < 60; ++round) {
    const size_t size = 1 + rng() % (5 * kWriteBufferSize);
    const std::string good = Pattern(size, round);
    TempDir dir;
    TFileRecord r(dir / "f");
    int64_t at = 0;
    while (at < static_cast<int64_t>(size)) {
      // The length is limited to what remains, so that even a spoilt block never extends the file
      // beyond its right size.
      const int64_t n = std::min<int64_t>(1 + rng() % 9000, static_cast<int64_t>(size) - at);
      if (rng() % 4 == 0) {
        ASSERT_TRUE(r.WriteAt(at, Pattern(n, 99)));  // spoilt: resend from an earlier point
        // The restart lies between 0 and the start of the spoilt block, both included. The bad
        // bytes are therefore always overwritten before the loop can end, and at + 1 keeps the
        // divisor above zero at the start of the file.
        at = static_cast<int64_t>(rng() % (at + 1));
        continue;
      }
      ASSERT_TRUE(r.WriteAt(at, good.substr(at, n)));
      at += n;
    }
    r.Close();
    ASSERT_EQ(ReadFile(dir / "f"), good) << "round " << round;
  }
}

TEST(ReceiveFile, FullDiskIsMinus101) {
  // This device opens normally but has no room for data. The first 100 bytes only enter the buffer
  // and succeed; the next block does not fit behind them, and the flush it causes meets the error.
  TFileRecord r("/dev/full");
  ASSERT_TRUE(r.St.FileOpen) << r.St.ErrorCode;
  ASSERT_TRUE(r.Write(Pattern(100)));
  EXPECT_FALSE(r.Write(Pattern(kWriteBufferSize))) << "the flush fails";
  EXPECT_EQ(r.St.ErrorCode, -101);
  EXPECT_EQ(TransferErrorText(-101), "Disk is full");

  // Three bytes never fill the buffer, so the close is the first to write them. It has to report
  // the failure and still leave the file marked as closed.
  TFileRecord closing("/dev/full");
  ASSERT_TRUE(closing.Write("abc"));
  closing.Close();
  EXPECT_EQ(closing.St.ErrorCode, -101) << "the last buffer on close";
  EXPECT_FALSE(closing.St.FileOpen);
}

TEST(ReceiveFile, UnwritableFolderIsTheNegatedSystemError) {
  TempDir dir;
  WriteFile(dir / "plain", "");
  // The path leads through a regular file as if it were a folder, which fails for root as well,
  // unlike the permission case below.
  TFileRecord notDir(dir / "plain" / "f");
  EXPECT_FALSE(notDir.St.FileOpen);
  EXPECT_EQ(notDir.St.ErrorCode, -ENOTDIR);
  EXPECT_EQ(TransferErrorText(-ENOTDIR), "Not a directory");

  if (geteuid() != 0) {  // permissions do not stop root
    std::filesystem::create_directory(dir / "ro");
    chmod((dir / "ro").c_str(), 0500);
    TFileRecord denied(dir / "ro" / "f");
    EXPECT_EQ(denied.St.ErrorCode, -EACCES);
    chmod((dir / "ro").c_str(), 0700);
  }

  // A record that was never opened refuses the block and sets its own error code instead of
  // writing.
  TransferState closed;
  const uint8_t byte = 1;
  EXPECT_FALSE(WriteBlockBuffered(closed, &byte, 1));
  EXPECT_EQ(closed.ErrorCode, -103);
}

// A refused file is reported through Status and not as an open file; a renamed one opens, but
// Status tells that its name has changed.
TEST(ReceiveFile, GenericOpenFollowsWriteFailActionForAnExistingFile) {
  struct TCase {
    TWriteFailAction Action;
    bool Opens;
    int32_t Status;
    const char* Written;     // name written to
    const char* OldContent;  // of the existing file afterwards
  };
  // In the resume row the new text lands behind the three old bytes although the test sets no
  // offset, so the open hook itself must place the write at the end.
  const TCase cases[] = {
      {wfWriteAnyway, true, tsOk, "f.txt", "new"},
      {wfWriteResume, true, tsOk, "f.txt", "oldnew"},
      {wfWriteRename, true, tsFileRenamed, "f-1.txt", "old"},
      {wfWriteFail, false, tsCantWrite, "", "old"},
      {wfWriteNone, false, tsCantWrite, "", "old"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "f.txt", "old");
    TFileRecord r(dir / "f.txt", c.Action);
    EXPECT_EQ(r.St.FileOpen, c.Opens) << c.Action;
    EXPECT_EQ(r.St.Status, c.Status) << c.Action;
    if (c.Opens) {
      EXPECT_EQ(r.St.Pathname, (dir / c.Written).string());
      ASSERT_TRUE(r.Write("new"));
      r.Close();
      // Only renaming creates a second file. For the other actions the check of f.txt after this
      // block covers both what was written and what was left alone.
      if (c.Action == wfWriteRename) {
        EXPECT_EQ(ReadFile(dir / c.Written), "new");
      }
    }
    EXPECT_EQ(ReadFile(dir / "f.txt"), c.OldContent) << c.Action;
  }
}

TEST(ReceiveFile, CloseStampsTheDateOnlyWithoutAnError) {
  TempDir dir;
  TFileRecord ok(dir / "ok");
  ok.St.FileDate = 1000000000;
  ASSERT_TRUE(ok.Write("x"));
  ok.Close();
  EXPECT_EQ(std::filesystem::last_write_time(dir / "ok").time_since_epoch(),
            std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1000000000))
                .time_since_epoch());

  TFileRecord failed(dir / "failed");
  failed.St.FileDate = 1000000000;
  ASSERT_TRUE(failed.Write("x"));
  // The error is set after the write and before the close, as when a transfer breaks off with data
  // still buffered.
  failed.St.ErrorCode = -6005;
  failed.Close();
  // Without the stamp the file keeps the time of its writing, which is later than the 2001 date
  // given to the other one.
  EXPECT_GT(std::filesystem::last_write_time(dir / "failed"), std::filesystem::last_write_time(dir / "ok"));
  EXPECT_EQ(ReadFile(dir / "failed"), "x") << "flushed and kept all the same";
}

// An empty destination adds no separator, which would turn a relative name into one at the root.
// The last case joins to 2 + 1 + 300 = 303 characters and is cut to 255.
TEST(ReceiveFile, DestinationJoinsWithOneSeparatorAndIsCut) {
  EXPECT_EQ(JoinDestination("/dl", "A.QWK"), "/dl/A.QWK");
  EXPECT_EQ(JoinDestination("/dl/", "A.QWK"), "/dl/A.QWK");
  EXPECT_EQ(JoinDestination("", "A.QWK"), "A.QWK");
  EXPECT_EQ(JoinDestination("/d", std::string(300, 'n')).size(), 255u);
}

}  // namespace
}  // namespace tovrik::test
