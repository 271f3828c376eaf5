// The sliding window stream: writes at the end, reads and seeks inside the
// window, and hands every byte to the destination exactly once.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "archive/SlidingWindowStream.h"

namespace tovrik {
namespace {

// Feeds seeded pseudo-random bytes through a window stream into a memory stream and checks what
// the window lets the caller read back, what reaches the destination and which error comes out. A
// write is accepted only with the position at the end, so a test that reads or seeks in between
// has to return there first. Bytes leave for the destination as the window moves on and Release
// hands over the rest, which is why the destination is compared only after it.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  std::mt19937 rng(7);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(SlidingWindowStream, LongOutputArrivesCompleteAndInOrder) {
  const std::string data = Pattern(100 * 1024 + 123);
  TMemoryStream destination(std::string(10, 'x'));  // positioned at 0 and overwritten
  // Moved off 0 so that the check below proves the constructor rewinds the destination.
  destination.SetPosition(10);
  TSlidingWindowStream window(destination);
  EXPECT_EQ(destination.Position(), 0);
  std::mt19937 rng(1);
  size_t done = 0;
  while (done < data.size()) {
    // Between 1 and 9000 bytes, cut to what is left; one Write accepts up to 32768, so the full
    // count must come back.
    size_t n = std::min<size_t>(rng() % 9000 + 1, data.size() - done);
    ASSERT_EQ(window.Write(data.data() + done, n), n);
    done += n;
    // Everything from 32 KiB back can still be read.
    int64_t size = static_cast<int64_t>(done);
    int64_t back = std::min<int64_t>(size, 32768);
    // A random offset from the last byte back to the oldest guaranteed one: at size 100000 that is
    // 67232 to 99999.
    int64_t p = size - 1 - static_cast<int64_t>(rng() % static_cast<uint64_t>(back));
    char b = 0;
    window.SetPosition(p);
    ASSERT_EQ(window.Read(&b, 1), 1u);
    EXPECT_EQ(b, data[static_cast<size_t>(p)]) << p;
    // The read usually leaves the position short of the end, where the next Write would throw.
    window.Seek(0, TSeekOrigin::soEnd);
  }
  window.Release();
  EXPECT_TRUE(destination.Text() == data);
  window.Release();  // nothing more to write
  EXPECT_EQ(destination.Text().size(), data.size());
}

TEST(SlidingWindowStream, WriteTakesAtMost32KAndReadStopsAtTheSize) {
  TMemoryStream destination;
  TSlidingWindowStream window(destination);
  const std::string data = Pattern(40000);
  EXPECT_EQ(window.Write(data.data(), data.size()), 32768u);
  std::string back(40000, '\0');
  window.SetPosition(100);
  EXPECT_EQ(window.Read(back.data(), back.size()), 32768u - 100);
  EXPECT_EQ(back.substr(0, 32668), data.substr(100, 32668));
  EXPECT_EQ(window.Read(back.data(), 1), 0u);
  // Before anything was written, the window covers the 32 KiB before 0 (zeros).
  TSlidingWindowStream fresh(destination);
  EXPECT_EQ(fresh.Seek(-32768, TSeekOrigin::soBeginning), -32768);
}

// A destination that refuses to seek or takes only part of a write.
class TFailingStream : public TMemoryStream {
 public:
  bool fail_seek = false;
  bool short_write = false;
  size_t Write(const void* buffer, size_t count) override {
    // One byte less than asked, so 100 bytes become 99; a single byte still goes through whole.
    return TMemoryStream::Write(buffer, short_write && count > 1 ? count - 1 : count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (fail_seek && offset > 0) throw EInOutError(29, "Illegal seek");
    return TMemoryStream::Seek(offset, origin);
  }
};

TEST(SlidingWindowStream, MisuseAndFailingDestinationsGiveTheirMessages) {
  const std::string data = Pattern(50000);
  auto message = [](auto&& action) -> std::string {
    try {
      action();
    } catch (const ESlidingWindowError& e) {
      return e.what();
    }
    return "no error";
  };
  TMemoryStream plain;
  TSlidingWindowStream window(plain);
  window.Write(data.data(), 32768);
  window.Write(data.data() + 32768, 17232);
  // 50000 - 32768 is 17232, but the window starts lower, at 16384, and so holds 33616 bytes; 16383
  // is the first position out of reach.
  EXPECT_EQ(window.WindowStart(), 16384);
  EXPECT_EQ(message([&] { window.SetPosition(16383); }), "TSlidingWindowStream.Seek: invalid new position");
  EXPECT_EQ(message([&] { window.Seek(1, TSeekOrigin::soEnd); }), "TSlidingWindowStream.Seek: invalid new position");
  EXPECT_EQ(message([&] { window.Seek(0, static_cast<TSeekOrigin>(7)); }), "TSlidingWindowStream.Seek: invalid origin");
  window.SetPosition(16384);
  EXPECT_EQ(message([&] { window.Write("x", 1); }), "TSlidingWindowStream.Write: Not at end of stream");

  TFailingStream no_seek;
  no_seek.fail_seek = true;
  TSlidingWindowStream a(no_seek);
  a.Write(data.data(), 32768);
  a.Write(data.data(), 8192);  // the chunk at 0 leaves: seek to 0 still works
  // The chunk that leaves now starts past 0, so the destination throws EInOutError, which has to
  // surface as the window's own ESlidingWindowError.
  EXPECT_EQ(message([&] { a.Write(data.data(), 8192); }), "TSlidingWindowStream.bsWriteChunk: seek failed");

  TFailingStream short_write;
  short_write.short_write = true;
  TSlidingWindowStream b(short_write);
  b.Write(data.data(), 100);
  // 100 bytes fit in the window, so the short write shows up only at Release.
  EXPECT_EQ(message([&] { b.Release(); }), "TSlidingWindowStream.bsWriteChunk: write failed");
}

}  // namespace
}  // namespace tovrik
