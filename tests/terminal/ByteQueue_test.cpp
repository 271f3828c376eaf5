/*
 * Exercises a growable first-in, first-out byte buffer through its public calls, from fixed cases
 * to a long mixed run. Capacity is checked against unread bytes plus the requested room, and
 * oversized reads or removals must throw and leave the content as it was. The last test runs the
 * queue beside a std::deque that serves as the reference for order and count.
 */
#include "terminal/ByteQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace tovrik {
namespace {

// Copies the unread bytes without consuming them; the explicit length keeps NUL bytes.
std::string Unread(const TByteQueue& q) { return std::string(reinterpret_cast<const char*>(q.Data()), q.Count()); }

TEST(ByteQueue, CapacityDoublesInStepsOf64UntilUnreadBytesAndTheRequestFit) {
  struct Case {
    size_t Held, Request, Capacity;
  } cases[] = {
      {0, 0, 64}, {0, 64, 64}, {0, 65, 128}, {10, 54, 64}, {10, 55, 128}, {0, 300, 512}, {100, 1000, 2048},
  };
  // For 10 held bytes, a request of 54 makes exactly 64 and fits, while 55 makes 65 and doubles
  // the capacity to 128.
  for (const Case& c : cases) {
    TByteQueue q;
    EXPECT_EQ(q.Capacity(), 64u);
    q.Append(std::string(c.Held, 'x'));
    q.Reserve(c.Request);
    EXPECT_EQ(q.Capacity(), c.Capacity) << c.Held << " + " << c.Request;
    EXPECT_EQ(q.Count(), c.Held);
  }
}

TEST(ByteQueue, ReadAndRemoveTakeFromTheFrontAndKeepTheRest) {
  TByteQueue q;
  q.Append("hello world");
  char head[5];
  q.Read(head, 5);
  EXPECT_EQ(std::string(head, 5), "hello");
  EXPECT_EQ(Unread(q), " world");
  q.Remove(1);
  EXPECT_EQ(Unread(q), "world");
  q.Append("!");
  EXPECT_EQ(Unread(q), "world!");
  q.Remove(q.Count());
  EXPECT_TRUE(q.Empty());
  q.Append("again");
  EXPECT_EQ(Unread(q), "again");
}

TEST(ByteQueue, AskingForMoreThanIsStoredRaisesAndChangesNothing) {
  TByteQueue q;
  q.Append("abc");
  char buf[8];
  try {
    q.Read(buf, 5);
    FAIL() << "no error";
  } catch (const EByteQueueError& e) {
    EXPECT_STREQ(e.what(), "Not enough data in queue (3 bytes) to satisfy read request (5 bytes)");
  }
  EXPECT_THROW(q.Remove(4), EByteQueueError);
  EXPECT_EQ(Unread(q), "abc");
  // Zero bytes from an empty queue is within what is stored, so it must not throw.
  TByteQueue empty;
  EXPECT_NO_THROW(empty.Remove(0));
}

// Interleaved appends and reads of every size keep the stream's order, across
// growth and the moves to the front.
TEST(ByteQueue, LongInterleavedStreamKeepsItsOrder) {
  TByteQueue q;
  std::deque<char> expect;
  unsigned seed = 7;
  char next = 0;
  for (int step = 0; step < 3000; ++step) {
    // Unsigned arithmetic wraps, so the fixed seed repeats the same run; bits 8 and 9 pick the
    // operation and the upper bits a size from 0 to 96.
    seed = seed * 1103515245u + 12345u;
    const size_t n = (seed >> 16) % 97;
    if ((seed >> 8) & 1) {
      std::string chunk;
      for (size_t i = 0; i < n; ++i) chunk += next++;
      q.Append(chunk);
      expect.insert(expect.end(), chunk.begin(), chunk.end());
    } else {
      // Capped at the stored count, as a larger request would throw.
      const size_t take = std::min(n, q.Count());
      std::string got(take, '\0');
      if ((seed >> 9) & 1) {
        q.Read(got.data(), take);
      } else {
        got.assign(reinterpret_cast<const char*>(q.Data()), take);
        q.Remove(take);
      }
      ASSERT_EQ(got, std::string(expect.begin(), expect.begin() + static_cast<long>(take))) << step;
      expect.erase(expect.begin(), expect.begin() + static_cast<long>(take));
    }
    ASSERT_EQ(q.Count(), expect.size());
    ASSERT_LE(q.Count(), q.Capacity());
  }
}

}  // namespace
}  // namespace tovrik
