// The inflate decoder on streams built field by field, on the Deflate and
// Deflate64 fixture archives, and through tovrik-cli.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Crc.h"
#include "archive/InflateDecoder.h"
#include "archive/InflateTestSupport.h"
#include "archive/LegacyTestSupport.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

using test::InflateMessage;
using test::RunInflate;
using test::TBitWriter;

// Each of these four strings must equal the decoder's internal cause to the letter:
// TruncationCauses wraps it with InflateMessage and compares the whole message, so a renamed
// reader method or a changed word fails that test.
constexpr const char* kEndDiscard = "no more compressed data in stream [TInflateBitStream.DiscardBits]";
constexpr const char* kEndReadBit = "no more compressed data in stream [TInflateBitStream.ReadBit]";
constexpr const char* kEndReadBits = "no more compressed data in stream [TInflateBitStream.ReadBits]";
constexpr const char* kEndReadBuffer = "no more compressed data in stream [TInflateBitStream.ReadBuffer]";

// The output depends on n and seed alone, so a test can call this once for the stream and again
// for the expected bytes. A shorter pattern with the same seed is a prefix of a longer one.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    // The unsigned multiply and add wrap modulo 2^32, which is well defined and gives the same
    // sequence on every platform.
    seed = seed * 1103515245u + 12345u;
    // The high bits of the state are used because the low bits of such a generator repeat after
    // short periods; the cast keeps bits 23 to 30.
    s[i] = static_cast<char>(seed >> 23);
  }
  return s;
}

// Stored blocks of up to 65535 bytes carrying `data`, the last one not final.
void StoredBlocks(TBitWriter& w, const std::string& data) {
  // LEN is a 16-bit field, so 65535 is the largest step; substr shortens the last piece. 98303
  // bytes become blocks of 65535 and 32768, and empty data writes no block at all. The writer is
  // left on a byte boundary, and the caller must still append a final block or the stream has no
  // end.
  for (size_t at = 0; at < data.size(); at += 65535) w.Stored(data.substr(at, 65535), false);
}

// A null Cause marks a stream that must decode, and then Expected must be callable. With a Cause
// set, Expected is an empty function that must not be called. Build and Expected are functions, so
// large inputs are made when their case runs, not when the table is set up.
struct TStreamCase {
  const char* Name;
  std::function<std::string()> Build;
  bool Deflate64;
  std::function<std::string()> Expected;  // the output, when decoding succeeds
  const char* Cause;                       // else the internal cause
};

// The history that distance 32,769 reaches into: 40,000 bytes of pattern.
const std::string kHistory = Pattern(40000, 1);

// The table is a function-local static: it is built on the first call and later calls return the
// same object.
const std::vector<TStreamCase>& StreamCases() {
  static const std::vector<TStreamCase> cases = {
      {"stored LEN 0", [] { return TBitWriter().Stored("", true).Bytes(); }, false, [] { return std::string(); },
       nullptr},
      {"stored, fixed, stored",
       [] {
         TBitWriter w;
         // After "abc" the writer is byte aligned. The fixed block then takes 3 + 8 + 7 = 18 bits,
         // so the header of the next stored block starts in the middle of a byte and ends at bit
         // 21. The decoder has to drop the 3 bits up to bit 24 before it reads LEN.
         w.Stored("abc", false).Bits(0, 1).Bits(1, 2).FixedSymbol('d').FixedSymbol(256);
         return w.Stored("ef", true).Bytes();
       },
       false, [] { return std::string("abcdef"); }, nullptr},
      {"NLEN not the complement of LEN",
       [] { return TBitWriter().Bits(1, 3).Align().Bits(3, 16).Bits(0xFFFD, 16).Text("abc").Bytes(); }, false,
       nullptr, "invalid stored block (length and NOT length do not match) [InflateStoredBlock]"},
      {"block type 3", [] { return TBitWriter().Bits(1, 1).Bits(3, 2).Bits(0, 16).Bytes(); }, false, nullptr,
       "starting new block, but invalid block type [Inflate]"},
      {"distance 1 length 258 repeats the last byte",
       [] { return TBitWriter().Bits(1, 1).Bits(1, 2).FixedSymbol('x').FixedMatch(258, 1).FixedSymbol(256).Bytes(); },
       false, [] { return std::string(259, 'x'); }, nullptr},
      {"overlapping copies of short periods",
       [] {
         TBitWriter w;
         w.Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedSymbol('b').FixedSymbol('c');
         // Each length is greater than its distance, so the copy reads bytes that it has itself
         // just written. A block copy of the old output would give wrong data here.
         w.FixedMatch(10, 3).FixedMatch(20, 7).FixedMatch(40, 16).FixedSymbol(256);
         return w.Bytes();
       },
       false,
       [] {
         std::string s = "abc";
         // The expected text is extended one byte at a time, so that a byte just appended can be
         // the source of a later one. The result has 3 + 10 + 20 + 40 = 73 bytes.
         for (auto [len, dist] : {std::pair{10, 3}, {20, 7}, {40, 16}})
           for (int i = 0; i < len; ++i) s += s[s.size() - dist];
         return s;
       },
       nullptr},
      {"fixed distance symbol 30 in Deflate",
       [] {
         TBitWriter w;
         StoredBlocks(w, kHistory);
         // Symbol 257 is length 3. The 40000 bytes before it are more than the distance would
         // need, so the rejection comes from the symbol itself and not from a lack of history.
         return w.Bits(1, 1).Bits(1, 2).FixedSymbol(257).FixedDistanceSymbol(30).Bits(5, 14).FixedSymbol(256).Bytes();
       },
       false, nullptr, "decoded an invalid distance symbol: greater than 29 [DecodeData]"},
      {"fixed distance symbol 30 in Deflate64 has base 32769",
       [] {
         TBitWriter w;
         StoredBlocks(w, kHistory);
         // The distance is 32769 + 5 = 32774, so the three bytes are copied from offset 40000 -
         // 32774 = 7226 of the history. These are the same bits as in the case above; the
         // Deflate64 flag alone changes the outcome.
         return w.Bits(1, 1).Bits(1, 2).FixedSymbol(257).FixedDistanceSymbol(30).Bits(5, 14).FixedSymbol(256).Bytes();
       },
       true, [] { return kHistory + kHistory.substr(kHistory.size() - 32774, 3); }, nullptr},
      {"fixed length symbol 286",
       [] { return TBitWriter().Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedSymbol(286).Bits(0, 16).Bytes(); }, false,
       nullptr, "decoded an invalid length symbol: greater than 285 [DecodeData]"},
      {"distance before the first byte",
       [] { return TBitWriter().Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedMatch(3, 2).FixedSymbol(256).Bytes(); },
       false, nullptr, "distance reaches back before the first byte of the output [DecodeData]"},
      // Deflate64's symbol 285 with 16 extra bits: 3 + 65535 = 65538 bytes, once
      // at the start and once with the window just below its write point (98,304).
      {"Deflate64 length 65538",
       [] {
         return TBitWriter().Bits(1, 1).Bits(1, 2).FixedSymbol('z').FixedSymbol(285).Bits(65535, 16)
             .FixedDistanceSymbol(0).FixedSymbol(256).Bytes();
       },
       true, [] { return std::string(65539, 'z'); }, nullptr},
      {"Deflate64 length 65538 at the write point",
       [] {
         TBitWriter w;
         StoredBlocks(w, Pattern(98303, 2));
         // Distance symbol 4 has base 5 and one extra bit, here 1, which makes distance 6. The
         // match starts one byte below 98304 and adds 65538 bytes, for 163841 in total.
         return w.Bits(1, 1).Bits(1, 2).FixedSymbol(285).Bits(65535, 16).FixedDistanceSymbol(4).Bits(1, 1)
             .FixedSymbol(256).Bytes();
       },
       true,
       [] {
         std::string s = Pattern(98303, 2);
         for (int i = 0; i < 65538; ++i) s += s[s.size() - 6];
         return s;
       },
       nullptr},
      {"symbol 285 in Deflate is 258 without extra bits",
       [] { return TBitWriter().Bits(1, 1).Bits(1, 2).FixedSymbol('q').FixedSymbol(285).FixedDistanceSymbol(0)
                .FixedSymbol(256).Bytes(); },
       false, [] { return std::string(259, 'q'); }, nullptr},
      {"HLIT 287", [] { return TBitWriter().Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4).Bits(0, 32).Bytes(); },
       false, nullptr, "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]"},
      {"HDIST 31 in Deflate",
       [] { return TBitWriter().Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(30, 5).Bits(0, 4).Bits(0, 32).Bytes(); }, false,
       nullptr, "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"},
  };
  return cases;
}

TEST(Inflate, HandBuiltStreams) {
  for (const TStreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.Name);
    const std::string stream = c.Build();
    auto r = RunInflate(stream, c.Deflate64);
    // The failing cases leave the loop body here, before Expected is called, since it is empty for
    // them.
    if (c.Cause != nullptr) {
      EXPECT_FALSE(r.Ok);
      EXPECT_EQ(r.Error, InflateMessage(c.Cause));
      continue;
    }
    ASSERT_TRUE(r.Ok) << r.Error;
    const std::string expected = c.Expected();
    // The comparison is a plain bool so that a failure prints two sizes instead of dumping up to
    // 163841 bytes.
    EXPECT_TRUE(r.Out == expected) << "output of " << r.Out.size() << " bytes, expected " << expected.size();
    EXPECT_EQ(r.Crc, Crc32(expected.data(), expected.size()));
    EXPECT_EQ(r.Helper.NormalSize, static_cast<int64_t>(expected.size()));
    // The size counts whole bytes: a last byte that is used in part counts as consumed, just as
    // the bit writer produced it.
    EXPECT_EQ(r.Helper.CompressedSize, static_cast<int64_t>(stream.size()));
    EXPECT_EQ(r.Position, static_cast<int64_t>(stream.size()));
  }
}

// Dynamic blocks: distance codes that are incomplete, unreachable or absent,
// and literal codes that are over-subscribed.
TEST(Inflate, DynamicBlockCodeLengths) {
  // Literal/length code: 'a' 1 bit, 'b' 2 bits, 256 and 257 3 bits each.
  std::vector<uint8_t> lit(258, 0);
  // These lengths use up the code space exactly: 1/2 + 1/4 + 1/8 + 1/8 = 1. The canonical codes
  // are 'a' = 0, 'b' = 10, 256 = 110 and 257 = 111. The blocks below therefore vary one thing at a
  // time against a complete literal code.
  lit['a'] = 1;
  lit['b'] = 2;
  lit[256] = 3;
  lit[257] = 3;
  auto codes = test::CanonicalCodes(lit);

  {  // A single distance code of one bit (incomplete, allowed) serves a match.
    TBitWriter w;
    test::DynamicHeader(w, true, lit, {1});
    // Symbol 257 is length 3 and distance symbol 0 is distance 1, so the last 'b' is repeated
    // three times after "ab".
    w.Code(codes['a'], 1).Code(codes['b'], 2).Code(codes[257], 3).Code(0, 1).Code(codes[256], 3);
    auto r = RunInflate(w.Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Out, "abbbb");
  }
  {  // The unused half of that distance code: Deflate64 says so, Deflate sees > 29.
    TBitWriter w;
    test::DynamicHeader(w, true, lit, {1});
    // The distance code has the single pattern 0, so the bit 1 matches nothing. The same bytes are
    // decoded in both modes, because each reports this case under a different cause.
    w.Code(codes['a'], 1).Code(codes[257], 3).Code(1, 1).Code(codes[256], 3);
    EXPECT_EQ(RunInflate(w.Bytes(), true).Error,
              InflateMessage("decoded a distance code that no code length defines [DecodeData]"));
    EXPECT_EQ(RunInflate(w.Bytes(), false).Error,
              InflateMessage("decoded an invalid distance symbol: greater than 29 [DecodeData]"));
  }
  {  // No distance codes at all: literals decode, a length does not.
    TBitWriter w;
    // The header cannot announce zero distance codes, since HDIST stores the count minus one. One
    // code of length 0 is how a block says that it has none.
    test::DynamicHeader(w, true, lit, {0});
    w.Code(codes['b'], 2).Code(codes['a'], 1).Code(codes[256], 3);
    EXPECT_EQ(RunInflate(w.Bytes()).Out, "ba");
    TBitWriter m;
    test::DynamicHeader(m, true, lit, {0});
    m.Code(codes['a'], 1).Code(codes[257], 3).Code(0, 1).Code(codes[256], 3);
    EXPECT_EQ(RunInflate(m.Bytes()).Error,
              InflateMessage("decoded a length in a block that has no distance codes [DecodeData]"));
  }
  {  // Over-subscribed: three codes of one bit.
    std::vector<uint8_t> bad = lit;
    // 'a' and 'c' now take both one-bit patterns, which leaves none for 'b', 256 and 257.
    bad['c'] = 1;
    TBitWriter w;
    test::DynamicHeader(w, true, bad, {1});
    // The zero bits keep input available after the header, so the reported cause is the bad table
    // and not the end of the stream.
    w.Bits(0, 32);
    EXPECT_EQ(RunInflate(w.Bytes()).Error,
              InflateMessage("code lengths describe more codes than there are bit patterns [THuffmanDecodeTable.Build]"));
  }
}

// Code-length codes with the repeat symbols: 16 (3..6 times the previous),
// 17 (3..10 zeros), 18 (11..138 zeros). The code-length code here gives
// symbols 1, 2, 3, 16, 17 and 18 three bits each and 0 two bits.
struct TRepeatCase {
  const char* Name;
  // The second number is the raw extra-bits field, which is the repeat count minus the symbol's
  // minimum: {18, 54} means 11 + 54 = 65 zeros. For symbols 0 to 15 it is ignored.
  std::vector<std::pair<unsigned, unsigned>> Symbols;  // (symbol, repeat bits value)
  const char* Cause;
};

TEST(Inflate, CodeLengthRepeats) {
  std::vector<uint8_t> cl(19, 0);
  for (unsigned s : {1, 2, 3, 16, 17, 18}) cl[s] = 3;
  // Six codes of three bits and one of two bits fill the code space: 6/8 + 1/4 = 1. Symbol 0 gets
  // 00 and the others run from 010 for symbol 1 to 111 for symbol 18.
  cl[0] = 2;
  auto cl_codes = test::CanonicalCodes(cl);
  // Writes a final dynamic block up to the end of its code lengths and returns the writer by
  // value, so the caller can append the block's data in the same bit position.
  auto write = [&](const std::vector<std::pair<unsigned, unsigned>>& symbols) {
    static const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    TBitWriter w;
    // HLIT and HDIST are zero, so the decoder expects 257 + 1 = 258 code lengths in one run; the
    // symbols passed in have to add up to that count.
    w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(15, 4);  // HLIT 257, HDIST 1, HCLEN 19
    for (unsigned i = 0; i < 19; ++i) w.Bits(cl[kOrder[i]], 3);
    for (auto [s, extra] : symbols) {
      // The code goes out most significant bit first, but the repeat field after it is an ordinary
      // number and goes out least significant bit first.
      w.Code(cl_codes[s], cl[s]);
      if (s == 16) w.Bits(extra, 2);
      if (s == 17) w.Bits(extra, 3);
      if (s == 18) w.Bits(extra, 7);
    }
    return w;
  };
  // 'A' (65) and 'B' (66) get 2 bits, 256 gets 1 bit: 65 zeros, then 2 twice.
  const std::vector<std::pair<unsigned, unsigned>> valid = {
      {18, 65 - 11}, {2, 0}, {2, 0}, {18, 138 - 11}, {18, 189 - 11 - 138}, {1, 0}, {0, 0}};
  {
    // The runs add up to 65 zeros, two 2s, 138 + 51 zeros, a 1 for symbol 256 and a 0 for the
    // distance code: 65 + 2 + 189 + 1 + 1 = 258.
    auto w = write(valid);
    std::vector<uint8_t> lit(257, 0);
    lit['A'] = lit['B'] = 2;
    lit[256] = 1;
    auto codes = test::CanonicalCodes(lit);
    // The one-bit code goes to 256 as 0, which leaves 10 for 'A' and 11 for 'B'. "BA" rather than
    // "AB" shows that the two codes are not swapped.
    w.Code(codes['B'], 2).Code(codes['A'], 2).Code(codes[256], 1);
    auto r = RunInflate(w.Bytes());
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Out, "BA");
  }
  // In the second case 138 + 117 zeros and one 2 make 256 lengths. Symbol 16 with field 3 asks for
  // 6 more, up to 262, while 258 are announced.
  const TRepeatCase cases[] = {
      {"16 as the first length", {{16, 0}}, "repeat code 16 with no previous code length {ReadLitDistCodeLengths}"},
      {"16 past the count",
       {{18, 127}, {18, 106}, {2, 0}, {16, 3}},  // 255 zeros, a 2, then 6 more of 258
       "repeat code 16 runs past the count of code lengths {ReadLitDistCodeLengths}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto w = write(c.Symbols);
    w.Bits(0, 32);
    EXPECT_EQ(RunInflate(w.Bytes()).Error, InflateMessage(c.Cause));
  }
  {  // A zero run of 18 may pass the count; the excess is ignored.
    // The last run starts with one length left, the distance code, and asks for 138 zeros. A run
    // of symbol 16 over the same limit is an error, so the two repeat checks must stay different.
    auto w = write({{18, 65 - 11}, {2, 0}, {2, 0}, {18, 138 - 11}, {18, 189 - 11 - 138}, {1, 0}, {18, 127}});
    std::vector<uint8_t> lit(257, 0);
    lit['A'] = lit['B'] = 2;
    lit[256] = 1;
    auto codes = test::CanonicalCodes(lit);
    w.Code(codes['A'], 2).Code(codes[256], 1);
    auto r = RunInflate(w.Bytes());
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Out, "A");
  }
}

TEST(Inflate, TruncationCauses) {
  struct TCase {
    const char* Name;
    std::string Stream;
    const char* Cause;
  };
  TBitWriter fixed;
  fixed.Bits(1, 1).Bits(1, 2);
  // These letters all have 8-bit codes, so the stream takes 3 + 320 + 7 = 330 bits, or 42 bytes.
  // The cut at 32 bytes therefore falls well inside the literals.
  for (int i = 0; i < 40; ++i) fixed.FixedSymbol('a' + i % 26);
  fixed.FixedSymbol(256);
  const std::string long_fixed = fixed.Bytes();
  // Each stream runs out in a different read. The cut of stored data keeps 5 header bytes and 45
  // of 100 data bytes; the cut of the stored header keeps the block byte and LEN but no NLEN.
  // Empty input and a missing next block both stop at the final-block bit.
  const TCase cases[] = {
      {"empty input", "", kEndReadBit},
      // 17 header bits and five 3-bit lengths fill 4 bytes; the sixth is missing.
      {"inside a dynamic block header",
       TBitWriter().Bits(0, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(15, 4).Bits(0, 15).Bytes(), kEndReadBits},
      {"inside stored data", TBitWriter().Stored(std::string(100, 's'), true).Bytes().substr(0, 50), kEndReadBuffer},
      {"inside a stored header", TBitWriter().Stored("abc", true).Bytes().substr(0, 3), kEndReadBuffer},
      // Cut to a multiple of 4 bytes: the reader's zero padding of a last
      // partial word is readable (it may even decode), whole words are not.
      {"inside fixed-code data", long_fixed.substr(0, 32), kEndDiscard},
      {"after a non-final block", TBitWriter().Stored("abc", false).Bytes(), kEndReadBit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Ok needs no check of its own: a stream that decoded would leave Error empty and fail this
    // comparison.
    EXPECT_EQ(RunInflate(c.Stream).Error, InflateMessage(c.Cause));
  }
}

// The source ends up right after the compressed data, whatever follows and
// wherever in a 32-bit word the data ends (the reader pads to whole words).
TEST(Inflate, SourceLeftOnTheFirstUnusedByte) {
  // With n literals the stream has 10 + 8n bits, which is n + 2 bytes. Lengths 2 to 13 cover each
  // remainder modulo 4 three times, and so each way the data can end within a word.
  for (int literals = 0; literals < 12; ++literals) {
    TBitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    std::string expected;
    for (int i = 0; i < literals; ++i) {
      w.FixedSymbol('k' + i);
      expected += static_cast<char>('k' + i);
    }
    const std::string stream = w.FixedSymbol(256).Bytes();
    // The empty tail tests an end at the end of the source. With the other, the reader may already
    // have taken tail bytes into its word and has to give them back.
    for (const std::string& tail : {std::string(), std::string("PK\x07\x08 trailing data")}) {
      SCOPED_TRACE(std::to_string(literals) + " literals, tail " + std::to_string(tail.size()));
      auto r = RunInflate(stream + tail);
      ASSERT_TRUE(r.Ok) << r.Error;
      EXPECT_EQ(r.Out, expected);
      EXPECT_EQ(r.Position, static_cast<int64_t>(stream.size()));
      EXPECT_EQ(r.Helper.CompressedSize, static_cast<int64_t>(stream.size()));
    }
  }
  // Starting in the middle of a stream: the sizes count from the start position.
  const std::string stream = TBitWriter().Stored("hello", true).Bytes();
  TMemoryStream source("prefix" + stream + "suffix");
  // The start is just after the 6 bytes of "prefix". The stored block has 5 + 5 = 10 bytes, so the
  // source must end at 16 while CompressedSize is 10.
  source.SetPosition(6);
  TMemoryStream out;
  TDeflateHelper helper;
  Inflate(source, out, helper);
  EXPECT_EQ(out.Text(), "hello");
  EXPECT_EQ(source.Position(), static_cast<int64_t>(6 + stream.size()));
  EXPECT_EQ(helper.CompressedSize, static_cast<int64_t>(stream.size()));
}

// Output of several hundred KiB in one fixed block of matches: many slides.
TEST(Inflate, LongOutputThroughManySlides) {
  TBitWriter w;
  // The first 1000 bytes guarantee that the largest distance used below, 1000, never reaches
  // before the start of the output.
  StoredBlocks(w, Pattern(1000, 3));
  w.Bits(1, 1).Bits(1, 2);
  std::string expected = Pattern(1000, 3);
  for (int i = 0; i < 3000; ++i) {
    // Lengths cycle through 3 to 258, and the multiplier spreads distances over 1 to 1000, for
    // example 1 for i = 0 and 920 for i = 1. Both overlapping and plain copies occur, at many
    // window positions.
    unsigned length = 3 + i % 256, distance = 1 + (i * 7919) % 1000;
    w.FixedMatch(length, distance);
    for (unsigned k = 0; k < length; ++k) expected += expected[expected.size() - distance];
    // The literals run through all byte values, so both the 8-bit codes (below 144) and the 9-bit
    // codes are used between matches.
    w.FixedSymbol(i & 0xFF);
    expected += static_cast<char>(i & 0xFF);
  }
  auto r = RunInflate(w.FixedSymbol(256).Bytes());
  ASSERT_TRUE(r.Ok) << r.Error;
  // Guards the purpose of the test: the loop gives 388876 bytes, and a smaller one could pass
  // without moving the window often.
  ASSERT_GT(expected.size(), 300000u);
  EXPECT_TRUE(r.Out == expected);
  EXPECT_EQ(r.Crc, Crc32(expected.data(), expected.size()));
}

TEST(Inflate, Options) {
  const std::string data = Pattern(200000, 4);
  TBitWriter w;
  StoredBlocks(w, data);
  // StoredBlocks leaves four non-final blocks, so an empty final block closes the stream without
  // adding output.
  const std::string stream = w.Stored("", true).Bytes();
  const uint32_t crc = Crc32(data.data(), data.size());

  {  // Test only: the checksum and the count, nothing written.
    TDeflateHelper h;
    h.Options |= TDeflateHelper::kOptionTestOnly;
    auto r = RunInflate(stream, false, h);
    EXPECT_EQ(r.Crc, crc);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Helper.NormalSize, static_cast<int64_t>(data.size()));
  }
  {  // Adler-32 in place of CRC-32.
    TDeflateHelper h;
    h.Options |= TDeflateHelper::kOptionAdler32;
    // 1 is the defined starting value of Adler-32; starting from 0 would give a different sum.
    EXPECT_EQ(RunInflate(stream, false, h).Crc, UpdateAdler32(1, data.data(), data.size()));
  }
  // The sizes include a single byte, 65536 as one byte past the first stored block, and 199999 as
  // one byte short of the whole output. A partial run succeeds but returns 0 for the checksum.
  for (int64_t partial : {1, 1000, 65536, 70001, 199999}) {
    SCOPED_TRACE(partial);
    TDeflateHelper h;
    h.PartialSize = partial;
    auto r = RunInflate(stream, false, h);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Crc, 0u);
    EXPECT_TRUE(r.Out == data.substr(0, static_cast<size_t>(partial)));
    EXPECT_EQ(r.Helper.NormalSize, partial);
  }
  {  // Progress in whole percentages, up to 100; the caller's object keeps its settings.
    std::vector<int> seen;
    TDeflateHelper h;
    h.StreamSize = -1;
    // RunInflate copies the helper, but the callback holds a reference to seen, which outlives the
    // call.
    h.OnProgress = [&](uint8_t percent, bool&) { seen.push_back(percent); };
    auto r = RunInflate(stream, false, h);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // The helper that comes back holds the result sizes, yet StreamSize must still be the -1 that
    // was passed in.
    EXPECT_EQ(r.Helper.StreamSize, -1);
  }
  {  // An abort from the progress callback.
    TDeflateHelper h;
    h.StreamSize = static_cast<int64_t>(stream.size());
    h.OnProgress = [](uint8_t, bool& abort) { abort = true; };
    // RunInflate catches EInflateError alone, so the abort reaches the test as an exception and
    // not as a result with Ok false.
    EXPECT_THROW(RunInflate(stream, false, h), EUserAbort);
  }
}

// A destination that refuses to take data.
class TFullStream : public TMemoryStream {
 public:
  // Returns a count of 0 without an exception, so the code that writes has to notice the short
  // count itself.
  size_t Write(const void*, size_t) override { return 0; }
};

TEST(Inflate, DestinationErrorsPropagate) {
  TBitWriter w;
  StoredBlocks(w, Pattern(100000, 5));
  TMemoryStream source(w.Stored("", true).Bytes());
  TFullStream full;
  TDeflateHelper h;
  // Inflate is called directly because RunInflate creates its own destination.
  EXPECT_THROW(Inflate(source, full, h), EStreamWriteError);
}

// The traditional ZIP cipher, encrypting side, for the passphrase tests.
std::string Encrypt(const std::string& passphrase, std::string data) {
  uint32_t keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
  auto update = [&](uint8_t c) {
    // The cipher works on the raw CRC register, hence the complement on both sides of the call.
    keys[0] = ~UpdateCrc32Byte(~keys[0], c);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = ~UpdateCrc32Byte(~keys[2], static_cast<uint8_t>(keys[1] >> 24));
  };
  for (char c : passphrase) update(static_cast<uint8_t>(c));
  for (char& c : data) {
    // t fits in 16 bits, so the product of t and t ^ 1 stays below 2^32. The cast below keeps the
    // low 8 bits after the shift as the key byte.
    uint32_t t = (keys[2] & 0xFFFF) | 2;
    uint8_t plain = static_cast<uint8_t>(c);
    c = static_cast<char>(plain ^ ((t * (t ^ 1)) >> 8));
    // The keys advance with the plain byte, not the encrypted one; the decrypting side can do the
    // same because it has recovered that byte by then.
    update(plain);
  }
  return data;
}

TEST(Inflate, Passphrase) {
  const std::string stream = TBitWriter().Stored("secret data", true).Bytes();
  // The cipher puts 12 bytes before the data, here 11 filler bytes and the check byte 0xC7 that
  // PasswordCheck must match after decryption.
  const std::string header = std::string("0123456789a") + '\xC7';
  const std::string encrypted = Encrypt("pw", header + stream);
  TDeflateHelper h;
  h.Passphrase = "pw";
  h.PasswordCheck = 0xC7;
  auto r = RunInflate(encrypted, false, h);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Out, "secret data");
  // The consumed size includes the 12 header bytes: 12 + 5 + 11 = 28.
  EXPECT_EQ(r.Helper.CompressedSize, static_cast<int64_t>(encrypted.size()));

  h.Passphrase = "wrong";
  // One check byte lets about 1 in 256 wrong passphrases through, so this result holds for this
  // pair of passphrases and this header. After changing them, confirm that the check still fails.
  EXPECT_THROW(RunInflate(encrypted, false, h), EInflatePasswordError);
}

// ---- fixture archives ------------------------------------------------------

TEST(Inflate, FixtureArchives) {
  struct TFixture {
    const char* File;
    size_t Items;
  };
  for (const TFixture f : {TFixture{"zip/deflate.zip", 4}, {"zip/deflate64.zip", 2}, {"zip/deflate64-long.zip", 1}}) {
    const std::string zip = test::ReadFile(test::FixturePath(f.File));
    auto items = test::ReadZipItems(test::FixturePath(f.File));
    // The exact count keeps the loop below from passing on an empty or partly read list.
    ASSERT_EQ(items.size(), f.Items) << f.File;
    for (const test::TFixtureItem& item : items) {
      SCOPED_TRACE(std::string(f.File) + " " + item.Name);
      // In ZIP, method 8 is Deflate and 9 is Deflate64; other methods cannot be given to Inflate.
      ASSERT_TRUE(item.Method == 8 || item.Method == 9);
      TMemoryStream source(zip);
      source.SetPosition(static_cast<int64_t>(item.DataOffset));
      TMemoryStream out;
      TDeflateHelper h;
      if (item.Method == 9) h.Options |= TDeflateHelper::kOptionDeflate64;
      EXPECT_EQ(Inflate(source, out, h), item.Crc);
      EXPECT_EQ(out.Data().size(), item.UncompressedSize);
      // Line by line this differs from the returned CRC: it is computed from the bytes that
      // reached the destination, so a correct checksum over badly written output would still fail.
      EXPECT_EQ(Crc32(out.Data().data(), out.Data().size()), item.Crc);
      EXPECT_EQ(h.CompressedSize, item.CompressedSize);
      EXPECT_EQ(source.Position(), static_cast<int64_t>(item.DataOffset + item.CompressedSize));
    }
  }
}

// ---- command line ----------------------------------------------------------

TEST(Inflate, CommandLine) {
  test::TempDir dir;
  const std::string data = Pattern(5000, 6);
  test::WriteFile(dir / "in.raw", TBitWriter().Stored(data, true).Bytes());
  auto r = test::RunCli({"inflate", (dir / "in.raw").string(), (dir / "out").string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  char crc[16];
  // Eight hex digits, a newline and the terminator need 10 of the 16 bytes. The zero padding
  // matters because the output is compared as text.
  std::snprintf(crc, sizeof crc, "%08x\n", Crc32(data.data(), data.size()));
  EXPECT_EQ(r.Out, crc);
  EXPECT_EQ(test::ReadFile(dir / "out"), data);

  // Deflate64 needs its flag for distance symbol 30.
  TBitWriter w;
  StoredBlocks(w, kHistory);
  test::WriteFile(dir / "d64.raw",
                  w.Bits(1, 1).Bits(1, 2).FixedSymbol(257).FixedDistanceSymbol(30).Bits(0, 14).FixedSymbol(256).Bytes());
  EXPECT_EQ(test::RunCli({"inflate", "--deflate64", (dir / "d64.raw").string(), (dir / "out64").string()}).ExitCode, 0);
  // The extra bits are zero, so the distance is 32769, the smallest that symbol 30 can express,
  // and the match adds three bytes.
  EXPECT_EQ(test::ReadFile(dir / "out64").size(), kHistory.size() + 3);
  r = test::RunCli({"inflate", (dir / "d64.raw").string(), (dir / "out8").string()});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find(InflateMessage("decoded an invalid distance symbol: greater than 29 [DecodeData]")),
            std::string::npos)
      << r.Err;

  // The output path is left out; a usage error exits with 2, unlike the 1 of a failed decode.
  EXPECT_EQ(test::RunCli({"inflate", (dir / "in.raw").string()}).ExitCode, 2);
}

// A fixed-code stream whose last byte holds only end-of-block bits decodes from
// the reader's zero padding when that byte is cut off: the decoder accepts it
// and says so, the command fails either way.
TEST(Inflate, AStreamCutInItsLastByteIsReportedByTheCommand) {
  test::TempDir dir;
  // The stream has 10 + 8n bits, so its last byte holds 2 bits for every n. Lengths after the cut
  // run from 2 to 6 bytes, and 3 literals give exactly 4.
  for (int literals = 1; literals <= 5; ++literals) {
    SCOPED_TRACE(std::to_string(literals) + " literals");
    TBitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    for (int i = 0; i < literals; ++i) w.FixedSymbol('a' + i);
    const std::string whole = w.FixedSymbol(256).Bytes();
    // The fixed code of 256 is seven zero bits, so the byte to be cut is zero and zero padding can
    // stand in for it.
    ASSERT_EQ(whole.back(), '\0');
    const std::string cut = whole.substr(0, whole.size() - 1);

    auto r = RunInflate(whole);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Helper.PaddingBits, 0);
    // Padding counts only within the last 32-bit word: a stream cut at a word's
    // end fails in the decoder itself.
    const bool padded = cut.size() % 4 != 0;
    r = RunInflate(cut);
    ASSERT_EQ(r.Ok, padded) << r.Error;
    if (padded) {
      EXPECT_EQ(r.Helper.PaddingBits, 2);
    }

    test::WriteFile(dir / "whole.raw", whole);
    test::WriteFile(dir / "cut.raw", cut);
    EXPECT_EQ(test::RunCli({"inflate", (dir / "whole.raw").string(), (dir / "out").string()}).ExitCode, 0);
    auto cli = test::RunCli({"inflate", (dir / "cut.raw").string(), (dir / "out").string()});
    EXPECT_EQ(cli.ExitCode, 1);
    EXPECT_EQ(cli.Out, "");
    // For the cut at 4 bytes the command prints the decoder's own message, taken from the second
    // RunInflate call, so r must still hold that result here.
    EXPECT_EQ(cli.Err, padded ? "Inflate error: the stream ended early: its last 2 bits were read past the end of "
                                "the input\n"
                              : r.Error + "\n");
  }
}

}  // namespace
}  // namespace tovrik
