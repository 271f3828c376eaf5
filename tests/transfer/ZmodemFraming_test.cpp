// The framing on its own: header encodings and their recognition, the escape
// decoder and the subpacket reader, fed as whole bursts and split at every
// position.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "transfer/ZmodemFraming.h"

namespace tovrik {
namespace {

// A view without a copy: the string has to outlive the span and any cursor made from it.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// For headers that carry a position. ZRINIT carries flags instead, so the tests write its four
// bytes out in wire order.
std::array<uint8_t, 4> Pos(uint32_t p) { return TZHeader::PositionBytes(p); }

// What one feed saw: the good headers in order of arrival, how many failed their CRC, and whether
// a cancel ended it.
struct TFeedResult {
  std::vector<TZHeader> Headers;
  int BadCrc = 0;
  bool Cancelled = false;
};

// Feeds the stream in pieces cut at the given offsets and collects every header.
TFeedResult FeedHeaders(TZmodemFraming& f, const std::string& stream, const std::vector<size_t>& cuts = {}) {
  TFeedResult r;
  size_t from = 0;
  // The cuts must ascend and lie within the stream, since each piece runs from the previous end to
  // the next. Two equal cuts give an empty burst, which must do no harm.
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t to : ends) {
    // Each piece gets a fresh cursor, so a header begun in one piece can be finished in the next
    // just from what the framing itself remembers.
    TByteCursor in(Bytes(stream).subspan(from, to - from));
    // One piece can hold several headers, so it is asked again until the framing wants more input.
    for (;;) {
      const THeaderResult hr = f.CheckForHeader(in);
      if (hr == THeaderResult::hrComplete) {
        r.Headers.push_back(f.Header());
        f.TakeHeader();
      } else if (hr == THeaderResult::hrBadCrc) {
        // No TakeHeader here: the loop calls again and the search goes on behind the damaged
        // header.
        ++r.BadCrc;
      } else if (hr == THeaderResult::hrCancelled) {
        // The rest of the stream stays unread after a cancel.
        r.Cancelled = true;
        return r;
      } else {
        break;
      }
    }
    from = to;
  }
  return r;
}

TEST(ZmodemFraming, HexHeaderBytes) {
  // What every sender sends first, as the standard's own example shows it.
  EXPECT_EQ(HexHeader(ZRQINIT, Pos(0)), std::string("**\x18" "B00000000000000\r\x8a\x11"));
  // lrzsz's rz opens with this ZRINIT (full duplex, overlapped I/O, CRC-32).
  EXPECT_EQ(HexHeader(ZRINIT, {0, 0, 0, 0x23}), std::string("**\x18" "B0100000023be50\r\x8a\x11"));
  const std::string rinit = HexHeader(ZRINIT, {0, 0, 0, 39});
  // Four lead-in characters and ten digits: type 01, then the four data bytes, 39 being 0x27. The
  // CRC digits behind them are left out of the comparison.
  EXPECT_EQ(rinit.substr(0, 14), std::string("**\x18" "B0100000027"));
  EXPECT_EQ(rinit.back(), char(XON));
  // ZFIN and ZACK end without XON (the sender's "OO" and data follow at once).
  for (uint8_t t : {ZFIN, ZACK}) {
    const std::string h = HexHeader(t, Pos(0));
    EXPECT_EQ(h.substr(h.size() - 2), "\r\x8a") << FrameTypeName(t);
  }
  for (uint8_t t : {ZRINIT, ZSKIP, ZNAK, ZRPOS}) EXPECT_EQ(HexHeader(t, Pos(5)).back(), char(XON));
  // Past the four lead-in characters come the type, 09, and the position 0x12345678 as 78 56 34
  // 12.
  EXPECT_EQ(HexHeader(ZRPOS, Pos(0x12345678)).substr(4, 10), "0978563412") << "position lowest byte first";
}

TEST(ZmodemFraming, RecognisesEveryEncodingWithItsCrcKind) {
  TZEscaper esc;
  struct TCase {
    const char* Name;
    std::string Stream;
    bool Crc32;
    bool Hex;
  };
  std::string bin16, bin32;
  AppendBinaryHeader(bin16, esc, ZDATA, Pos(0x01020304), false);
  AppendBinaryHeader(bin32, esc, ZDATA, Pos(0x01020304), true);
  const TCase cases[] = {
      {"hex", HexHeader(ZDATA, Pos(0x01020304)), false, true},
      {"binary CRC-16", bin16, false, false},
      {"binary CRC-32", bin32, true, false},
  };
  for (const TCase& c : cases) {
    TZmodemFraming f;
    // Starts with the opposite CRC kind, so the check below passes only if the header itself
    // switched it. A hex header switches to CRC-16.
    f.SetCrc32InUse(!c.Crc32);
    // The noise holds "*", ZDLE and a letter that names no encoding, so a lead-in that comes to
    // nothing must be given up without losing the real one right behind it.
    TFeedResult r = FeedHeaders(f, "noise*\x18Z" + c.Stream);
    ASSERT_EQ(r.Headers.size(), 1u) << c.Name;
    EXPECT_EQ(r.Headers[0].Type, ZDATA) << c.Name;
    EXPECT_EQ(r.Headers[0].Position(), 0x01020304u) << c.Name;
    EXPECT_EQ(f.Crc32InUse(), c.Crc32) << c.Name;
    EXPECT_EQ(f.HeaderWasHex(), c.Hex) << c.Name;
  }
}

// Every split of a stream of headers, in the middle of a hex digit pair, right
// after a ZDLE or inside an escape, gives the headers of the whole stream.
TEST(ZmodemFraming, HeaderSplitAtEveryPosition) {
  TZEscaper esc;
  // One header of each encoding, so the cuts also fall on the borders between them.
  std::string stream = HexHeader(ZRINIT, {0, 0, 0, 39});
  // Position bytes that need escaping (ZDLE, XON, 0x8D after "@").
  AppendBinaryHeader(stream, esc, ZRPOS, {0x18, 0x40, 0x8D, 0x11}, true);
  AppendBinaryHeader(stream, esc, ZACK, {0x13, 0x91, 0x93, 0x10}, false);
  const TFeedResult whole = [&] {
    TZmodemFraming f;
    return FeedHeaders(f, stream);
  }();
  // The uncut run is checked by itself first; otherwise cut and uncut runs could agree on the same
  // wrong bytes.
  ASSERT_EQ(whole.Headers.size(), 3u);
  EXPECT_EQ(whole.Headers[1].Data, (std::array<uint8_t, 4>{0x18, 0x40, 0x8D, 0x11}));
  EXPECT_EQ(whole.Headers[2].Data, (std::array<uint8_t, 4>{0x13, 0x91, 0x93, 0x10}));
  for (size_t a = 0; a <= stream.size(); ++a) {
    // The first cut visits every position, the second moves on from it in steps of three to keep
    // the number of pairs down. With b equal to a the middle burst is empty.
    for (size_t b = a; b <= stream.size(); b += 3) {
      TZmodemFraming f;
      const TFeedResult r = FeedHeaders(f, stream, {a, b});
      ASSERT_EQ(r.Headers, whole.Headers) << "cut at " << a << " and " << b;
      ASSERT_EQ(r.BadCrc, 0);
    }
  }
}

TEST(ZmodemFraming, DamagedHeadersAreDropped) {
  struct TCase {
    const char* Name;
    std::string Stream;
    int BadCrc;
  };
  // A position with hex letters in it, so that there are digits to turn into upper case.
  std::string upper = HexHeader(ZRPOS, Pos(0xABCDEF));
  for (char& c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  std::string flipped = HexHeader(ZRPOS, Pos(7));
  // Index 8 is the first digit of the second position byte, after four lead-in characters, two
  // type digits and two digits for the 07. It stays a valid digit, so the CRC alone can reveal the
  // change.
  flipped[8] = flipped[8] == '0' ? '1' : '0';
  std::string bin;
  TZEscaper esc;
  AppendBinaryHeader(bin, esc, ZDATA, Pos(9), true);
  std::string binFlipped = bin;
  // Three lead-in bytes, the type and the lowest position byte come first, so this turns the
  // second position byte from 0 into 1. None of these bytes needs an escape that would shift the
  // index.
  binFlipped[5] ^= 1;
  std::string xonInHex = HexHeader(ZRPOS, Pos(7));
  xonInHex.insert(8, 1, char(XON));
  const TCase cases[] = {
      {"uppercase hex digits", upper, 1},
      {"one hex digit changed", flipped, 1},
      {"one binary bit changed", binFlipped, 1},
      {"XON among hex digits (hex is read unfiltered)", xonInHex, 1},
  };
  for (const TCase& c : cases) {
    TZmodemFraming f;
    // An intact ZFIN follows the damage, to show that the search recovers within the same stream.
    const TFeedResult r = FeedHeaders(f, c.Stream + HexHeader(ZFIN, Pos(0)));
    EXPECT_EQ(r.BadCrc, c.BadCrc) << c.Name;
    ASSERT_EQ(r.Headers.size(), 1u) << c.Name << ": the search goes on with the next header";
    EXPECT_EQ(r.Headers[0].Type, ZFIN) << c.Name;
  }
}

TEST(ZmodemFraming, SearchFiltersFlowControlAndTopBit) {
  // Its first three bytes, two asterisks and ZDLE, are replaced below by 2A, AA and 98, which is
  // why the rest is taken from index 3, the "B".
  std::string h = HexHeader(ZRINIT, Pos(0));
  // XON/XOFF between the lead-in bytes, and the lead-in with its top bit set.
  const std::string stream = std::string("\x2A\x11\xAA\x13\x98\x91") + h.substr(3);
  TZmodemFraming f;
  const TFeedResult r = FeedHeaders(f, stream);
  ASSERT_EQ(r.Headers.size(), 1u);
  EXPECT_EQ(r.Headers[0].Type, ZRINIT);
}

TEST(ZmodemFraming, StaleZeofAfterZrposIsThrownAway) {
  TZEscaper esc;
  std::string eof;
  AppendBinaryHeader(eof, esc, ZEOF, Pos(100), true);
  TZmodemFraming f;
  // Puts the framing in the state of a receiver that has just asked for another position. A ZEOF
  // arriving now belongs to data sent before that request.
  f.SetLastHeaderType(ZRPOS);
  TFeedResult r = FeedHeaders(f, eof);
  EXPECT_TRUE(r.Headers.empty());
  std::string data;
  AppendBinaryHeader(data, esc, ZDATA, Pos(40), true);
  // The same framing goes on: ZDATA replaces ZRPOS as the last header type, so the identical ZEOF
  // bytes are now accepted, and 100 replaces 40 as the last position.
  r = FeedHeaders(f, data + eof);
  ASSERT_EQ(r.Headers.size(), 2u) << "after ZDATA a ZEOF counts";
  EXPECT_EQ(f.LastPosition(), 100u);
  EXPECT_EQ(f.LastHeaderType(), ZEOF);
}

TEST(ZmodemFraming, FiveCanCancel) {
  struct TCase {
    const char* Name;
    std::string Stream;
    bool Cancelled;
  };
  // CAN and ZDLE are the same byte, 0x18, so the count has to run alongside the escape handling,
  // in the search as well as inside a header. An ordinary byte such as "x" starts it anew; XON and
  // XOFF leave it alone.
  const TCase cases[] = {
      {"cancel sequence", CancelSequence(), true},
      {"four CAN, then a byte", std::string(4, char(CAN)) + "x" + std::string(4, char(CAN)), false},
      {"CAN with top bit in the search", std::string(5, char(0x98)), true},
      {"inside a hex header", "**\x18" "B01" + std::string(5, char(CAN)), true},
      {"inside a binary header", "*\x18" "C\x01" + std::string(5, char(CAN)), true},
      {"XON between CANs does not break the count", "\x18\x18\x11\x18\x18\x13\x18", true},
  };
  for (const TCase& c : cases) {
    TZmodemFraming f;
    EXPECT_EQ(FeedHeaders(f, c.Stream).Cancelled, c.Cancelled) << c.Name;
  }
}

TEST(ZmodemFraming, ReadEscapedTable) {
  struct TCase {
    std::string In;
    // Integers, since ReadEscaped also returns codes besides data bytes: nothing yet, a frame end
    // plus its letter, or cancelled.
    std::vector<int> Out;
  };
  // An escaped byte comes back with bit 6 flipped, "X" (0x58) as 0x18 and "Q" (0x51) as 0x11,
  // while "l" and "m" stand for 127 and 255. In the last case two pairs of CAN decode to 24 each
  // before the fifth cancels, so the count outlives a single call.
  const TCase cases[] = {
      {"\x18l", {127}},
      {"\x18m", {255}},
      {"\x18X", {24}},
      {"\x18Q", {0x11}},
      {"\x18h\x18i\x18j\x18k", {kEscFrameEnd + 'h', kEscFrameEnd + 'i', kEscFrameEnd + 'j', kEscFrameEnd + 'k'}},
      {"a\x11\x13\x91\x93" "b", {'a', kEscNothing, kEscNothing, kEscNothing, kEscNothing, 'b'}},
      {"\x18\x18\x18\x18\x18", {24, 24, kEscCancelled}},
  };
  for (const TCase& c : cases) {
    TZmodemFraming f;
    TByteCursor in(Bytes(c.In));
    std::vector<int> out;
    while (in.Ready()) out.push_back(f.ReadEscaped(in));
    EXPECT_EQ(out, c.Out) << "input of " << c.In.size() << " bytes";
  }
  // An escape split over two bursts.
  TZmodemFraming f;
  // Named strings, because the cursors only view them: a temporary would be gone before the read.
  const std::string a = "\x18", b = "m";
  TByteCursor first(Bytes(a));
  // The pending ZDLE is kept in the framing, not in the cursor, and applies to the first byte of
  // the next burst.
  EXPECT_EQ(f.ReadEscaped(first), kEscNothing);
  TByteCursor second(Bytes(b));
  EXPECT_EQ(f.ReadEscaped(second), 255);
}

// Results also holds the failures, so its indexes need not match those of Data and Ends, which
// grow together for good subpackets.
struct TSubpacketRun {
  std::vector<TSubpacketResult> Results;
  std::vector<std::string> Data;  // of each good subpacket
  std::vector<uint8_t> Ends;
};

TSubpacketRun ReadSubpackets(TZmodemFraming& f, const std::string& stream, size_t blockLength, size_t chunk) {
  TSubpacketRun run;
  // Exactly the block length, so one byte stored beyond the limit would be outside the buffer.
  std::vector<uint8_t> buf(blockLength);
  // The chunk must not be 0, or the loop would not advance.
  for (size_t from = 0; from < stream.size(); from += chunk) {
    TByteCursor in(Bytes(stream).subspan(from, std::min(chunk, stream.size() - from)));
    while (in.Ready()) {
      // A subpacket can span several bursts, so each call passes the same buffer and its earlier
      // bytes stay in place.
      const TSubpacketResult r = f.ReadSubpacket(in, buf.data(), blockLength);
      if (r == TSubpacketResult::srPending) continue;
      run.Results.push_back(r);
      if (r == TSubpacketResult::srEnd) {
        // Copied at once, because the next subpacket reuses the buffer.
        run.Data.emplace_back(reinterpret_cast<const char*>(buf.data()), f.SubpacketCount());
        run.Ends.push_back(f.EndKind());
      }
      if (r == TSubpacketResult::srCancelled) return run;
    }
  }
  return run;
}

// Data with every byte value, in subpackets of both CRC kinds, with escape-all
// on and off, read in bursts of every size from 1 to 17 bytes and one burst.
TEST(ZmodemFraming, SubpacketsRoundTripInAnyBurstSize) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // An empty subpacket, all byte values, CR and 0x8D behind "@", a run in which each byte needs an
  // escape, and a single byte.
  const std::string parts[] = {"", all, "@\r@\x8d", std::string(300, char(ZDLE)), "x"};
  const uint8_t ends[] = {ZCRCG, ZCRCQ, ZCRCW, ZCRCG, ZCRCE};
  for (bool crc32 : {false, true}) {
    for (bool escapeAll : {false, true}) {
      // One escaper serves the five subpackets of a stream, as in a real session.
      TZEscaper esc;
      esc.EscapeAll = escapeAll;
      std::string stream;
      for (size_t i = 0; i < std::size(parts); ++i)
        AppendSubpacket(stream, esc, Bytes(parts[i]), ends[i], crc32);
      for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{17}, stream.size()}) {
        TZmodemFraming f;
        // A subpacket does not tell its CRC kind. In a session the header before it sets this;
        // here no header is fed.
        f.SetCrc32InUse(crc32);
        const TSubpacketRun run = ReadSubpackets(f, stream, 1024, chunk);
        ASSERT_EQ(run.Data.size(), std::size(parts)) << "crc32 " << crc32 << " chunk " << chunk;
        for (size_t i = 0; i < std::size(parts); ++i) {
          EXPECT_EQ(run.Data[i], parts[i]) << i;
          EXPECT_EQ(run.Ends[i], ends[i]) << i;
        }
      }
    }
  }
}

TEST(ZmodemFraming, SubpacketTable) {
  TZEscaper esc;
  const auto packet = [&](const std::string& data, uint8_t end, bool crc32) {
    std::string s;
    AppendSubpacket(s, esc, Bytes(data), end, crc32);
    return s;
  };
  std::string withXon = packet("abcdef", ZCRCG, true);
  withXon.insert(3, "\x11\x93");  // flow control inside the data
  withXon.insert(withXon.size() - 2, "\x13");  // and among the CRC bytes
  std::string bad = packet("abcdef", ZCRCG, true);
  // Turns "c" into "g", a plain character, so the length and the frame end stay as they were.
  bad[2] ^= 4;
  std::string badCrc16 = packet("abcdef", ZCRCG, false);
  badCrc16[badCrc16.size() - 1] ^= 1;
  const std::string exact(8192, 'e');
  struct TCase {
    const char* Name;
    std::string Stream;
    bool Crc32;
    size_t BlockLength;
    TSubpacketResult Result;
    std::string Data;
  };
  // The limit counts decoded bytes: 8192 fit exactly, and an escaped one more is too long just
  // like a plain one. In the last case the reader wants four CRC bytes where two were sent; the
  // "zz" supplies the others, without which it would go on waiting.
  const TCase cases[] = {
      {"XON and XOFF ignored", withXon, true, 1024, TSubpacketResult::srEnd, "abcdef"},
      {"bad CRC-32", bad, true, 1024, TSubpacketResult::srBadCrc, ""},
      {"bad CRC-16", badCrc16, false, 1024, TSubpacketResult::srBadCrc, ""},
      {"exactly the block length", packet(exact, ZCRCW, true), true, 8192, TSubpacketResult::srEnd, exact},
      {"one byte more", packet(exact + "e", ZCRCW, true), true, 8192, TSubpacketResult::srTooLong, ""},
      {"one escaped byte more", packet(exact + "\x18", ZCRCW, true), true, 8192, TSubpacketResult::srTooLong, ""},
      {"1024 with the short block", packet(std::string(1024, 'x'), ZCRCE, false), false, 1024,
       TSubpacketResult::srEnd, std::string(1024, 'x')},
      {"1025 with the short block", packet(std::string(1025, 'x'), ZCRCE, false), false, 1024,
       TSubpacketResult::srTooLong, ""},
      {"cancelled in the data", "abc" + CancelSequence(), true, 1024, TSubpacketResult::srCancelled, ""},
      {"a CRC-16 subpacket read as CRC-32", packet("abcdef", ZCRCG, false) + "zz", true, 1024,
       TSubpacketResult::srBadCrc, ""},
  };
  for (const TCase& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{4096}, c.Stream.size()}) {
      TZmodemFraming f;
      f.SetCrc32InUse(c.Crc32);
      const TSubpacketRun run = ReadSubpackets(f, c.Stream, c.BlockLength, chunk);
      ASSERT_FALSE(run.Results.empty()) << c.Name;
      // Only the first result counts: after a failure the remaining bytes are read as another
      // subpacket and can add results of their own.
      EXPECT_EQ(run.Results.front(), c.Result) << c.Name << ", chunk " << chunk;
      if (c.Result == TSubpacketResult::srEnd) {
        EXPECT_EQ(run.Data.front(), c.Data) << c.Name;
      }
    }
  }
}

// Random streams and random damage never overrun the buffer and never report
// a damaged subpacket as good (single-byte damage is always within CRC reach).
TEST(ZmodemFraming, DamagedSubpacketsNeverPass) {
  // A fixed seed, so a failing round number can be reproduced.
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    // 0 to 1024 bytes, within the block length used below, so an undamaged subpacket would fit.
    std::string data(rng() % 1025, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    TZEscaper esc;
    std::string stream;
    const bool crc32 = round % 2;
    AppendSubpacket(stream, esc, Bytes(data), ZCRCW, crc32);
    std::string damaged = stream;
    const size_t at = rng() % damaged.size();
    const char was = damaged[at];
    // XOR with a value from 1 to 255 cannot be a no-op, so the byte really changes.
    damaged[at] = static_cast<char>(was ^ (1 + rng() % 255));
    TZmodemFraming f;
    f.SetCrc32InUse(crc32);
    const TSubpacketRun run = ReadSubpackets(f, damaged, 1024, 1 + rng() % 64);
    // A run without any good subpacket passes too: damage may end in an error or leave the reader
    // waiting. What is ruled out is a good result with different data.
    for (size_t i = 0; i < run.Data.size(); ++i)
      EXPECT_EQ(run.Data[i], data) << "round " << round << ": a damaged subpacket passed its CRC";
  }
}

}  // namespace
}  // namespace tovrik
