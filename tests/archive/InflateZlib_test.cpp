// Inflate against zlib's deflate as the oracle: round trips of many sizes,
// kinds of data, levels, windows and strategies; and the corrupt-stream sweep
// (seeded bit flips and truncations) that must end in an error or a wrong CRC,
// never a crash or a read outside a buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Crc.h"
#include "archive/InflateDecoder.h"
#include "archive/InflateTestSupport.h"
#include "support/TestSupport.h"

#if TOVRIK_HAVE_ZLIB
#include <zlib.h>
#endif

namespace tovrik {
namespace {

#if TOVRIK_HAVE_ZLIB

using test::RunInflate;

enum class TKind { Random, Text, Runs };

std::string MakeData(TKind kind, size_t n, uint32_t seed) {
  std::mt19937 rnd(seed);
  std::string s;
  s.reserve(n);
  static const char* kWords[] = {"the ", "message ", "from ", "SysOp ", "re: ", "packet ", "QWK ", "reply ",
                                 "conference ", "\r\n", "of ", "and ", "BBS ", "download ", "1993 "};
  while (s.size() < n) {
    switch (kind) {
      case TKind::Random: s += static_cast<char>(rnd()); break;
      case TKind::Text: s += kWords[rnd() % 15]; break;
      case TKind::Runs: s.append(1 + rnd() % 300, static_cast<char>(rnd() % 3)); break;
    }
  }
  s.resize(n);
  return s;
}

// Raw deflate (no zlib header) with the given settings; `flush_every` > 0 adds
// a full flush (an empty stored block) after each such many input bytes.
std::string Deflate(const std::string& data, int level, int window_bits = 15, int strategy = Z_DEFAULT_STRATEGY,
                    size_t flush_every = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 1024 + data.size() / 100, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  size_t at = 0;
  do {
    size_t n = flush_every ? std::min(flush_every, data.size() - at) : data.size() - at;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(n);
    at += n;
    int rc = deflate(&z, at == data.size() ? Z_FINISH : Z_FULL_FLUSH);
    EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
  } while (at < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void ExpectRoundTrip(const std::string& data, const std::string& stream, const std::string& what) {
  // A trailing byte shows that the source stops right after the stream.
  auto r = RunInflate(stream + "Z");
  ASSERT_TRUE(r.Ok) << what << ": " << r.Error;
  ASSERT_EQ(r.Out.size(), data.size()) << what;
  ASSERT_TRUE(r.Out == data) << what;
  ASSERT_EQ(r.Crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())))
      << what;
  ASSERT_EQ(r.Position, static_cast<int64_t>(stream.size())) << what;
  ASSERT_EQ(r.Helper.CompressedSize, static_cast<int64_t>(stream.size())) << what;
}

TEST(InflateZlib, RoundTripsAtEveryLevel) {
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 100, 258, 4095, 16384, 16385, 65536, 65537, 100000};
  uint32_t seed = 1;
  for (TKind kind : {TKind::Random, TKind::Text, TKind::Runs}) {
    for (size_t n : sizes) {
      const std::string data = MakeData(kind, n, seed++);
      for (int level = 0; level <= 9; ++level) {
        ExpectRoundTrip(data, Deflate(data, level),
                        "kind " + std::to_string(int(kind)) + " size " + std::to_string(n) + " level " +
                            std::to_string(level));
      }
    }
  }
}

TEST(InflateZlib, RoundTripsWithSmallWindowsStrategiesAndFlushes) {
  const std::string text = MakeData(TKind::Text, 300000, 11);
  const std::string runs = MakeData(TKind::Runs, 200000, 12);
  for (int window : {9, 10, 12}) ExpectRoundTrip(text, Deflate(text, 6, window), "window " + std::to_string(window));
  for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    ExpectRoundTrip(text, Deflate(text, 6, 15, strategy), "text strategy " + std::to_string(strategy));
    ExpectRoundTrip(runs, Deflate(runs, 6, 15, strategy), "runs strategy " + std::to_string(strategy));
  }
  ExpectRoundTrip(text, Deflate(text, 6, 15, Z_DEFAULT_STRATEGY, 777), "full flushes");
}

TEST(InflateZlib, SeveralMebibytes) {
  std::string data = MakeData(TKind::Text, 2 << 20, 21) + MakeData(TKind::Random, 1 << 20, 22) +
                     MakeData(TKind::Runs, 1 << 20, 23);
  for (int level : {1, 9}) ExpectRoundTrip(data, Deflate(data, level), "4 MiB level " + std::to_string(level));
}

// Mutations of valid streams: flips of 1 to 3 bits and truncations. Each must
// end in an inflate error or a result whose CRC tells it apart; the sanitizers
// catch any read or write outside a buffer.
TEST(InflateZlib, CorruptStreamSweep) {
  struct TBase {
    std::string Stream;
    std::string Data;
    bool Deflate64;
  };
  std::vector<TBase> bases;
  for (auto [kind, level, strategy] : {std::tuple{TKind::Text, 6, Z_DEFAULT_STRATEGY},
                                       {TKind::Random, 1, Z_DEFAULT_STRATEGY},
                                       {TKind::Runs, 9, Z_FIXED},
                                       {TKind::Text, 0, Z_DEFAULT_STRATEGY}}) {
    std::string data = MakeData(kind, 30000, 31 + level);
    bases.push_back({Deflate(data, level, 15, strategy), data, false});
  }
  {  // The Deflate64 fixture's long matches and far distances.
    const std::string zip = test::ReadFile(test::FixturePath("zip/deflate64-long.zip"));
    const size_t name_len = uint8_t(zip[26]) | uint8_t(zip[27]) << 8, extra_len = uint8_t(zip[28]) | uint8_t(zip[29]) << 8;
    const size_t packed = uint8_t(zip[18]) | uint8_t(zip[19]) << 8 | uint8_t(zip[20]) << 16;
    bases.push_back({zip.substr(30 + name_len + extra_len, packed), "", true});
  }

  std::mt19937 rnd(2024);
  int errors = 0, wrong = 0, same = 0;
  for (const TBase& base : bases) {
    const uint32_t good_crc = RunInflate(base.Stream, base.Deflate64).Crc;
    const int variants = base.Deflate64 ? 60 : 250;
    for (int v = 0; v < variants; ++v) {
      std::string s = base.Stream;
      if (v % 5 == 4) {
        s.resize(rnd() % s.size());
      } else {
        for (int flips = 1 + v % 3; flips > 0; --flips) s[rnd() % s.size()] ^= static_cast<char>(1u << (rnd() % 8));
      }
      auto r = RunInflate(s, base.Deflate64);
      if (!r.Ok) {
        ASSERT_EQ(r.Error.rfind("Inflate error, possibly a corrupted compressed stream. (Internal cause: ", 0), 0u);
        ++errors;
      } else if (r.Crc != good_crc) {
        ++wrong;
      } else {
        ++same;  // a flip in bits the decoder never looks at
      }
    }
  }
  EXPECT_GT(errors, 0);
  EXPECT_GT(wrong, 0);
  std::printf("corrupt sweep: %d errors, %d wrong CRCs, %d unchanged\n", errors, wrong, same);
}

TEST(InflateZlib, AdlerMatchesZlib) {
  const std::string data = MakeData(TKind::Text, 100000, 41);
  TDeflateHelper h;
  h.Options |= TDeflateHelper::kOptionAdler32;
  EXPECT_EQ(RunInflate(Deflate(data, 6), false, h).Crc,
            static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(data.data()), data.size())));
}

#else

TEST(InflateZlib, SkippedWithoutZlib) { TOVRIK_MISSING_PEER("zlib (the test oracle) was not found at configure time"); }

#endif

}  // namespace
}  // namespace tovrik
