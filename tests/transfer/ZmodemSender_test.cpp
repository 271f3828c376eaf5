// The ZModem sender on a scripted port: the test plays the receiver, feeding its
// headers and decoding every frame the sender writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"
#include "transfer/ZmodemFile.h"
#include "transfer/ZmodemFraming.h"
#include "transfer/ZmodemSender.h"
#include "transfer/ScriptPort.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TScriptPort;

// One thing the sender wrote: a header, or a data subpacket of the frame after it.
struct TFrame {
  bool Header = false;
  uint8_t Type = 0;       // header type, or the subpacket's end letter
  bool Hex = false;       // a hex header
  bool Crc32 = false;     // the CRC kind of the header or subpacket
  uint32_t Position = 0;  // of a header; where a subpacket's data end
  TZHeader Raw;
  std::string Data;  // of a subpacket
};

// Decodes the sender's output with the receiver's own framing, across any split.
class TSentDecoder {
 public:
  void Feed(const std::string& bytes) {
    TByteCursor in(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    while (in.Ready()) {
      if (!inFrame_) {
        if (framing_.CheckForHeader(in) != THeaderResult::hrComplete) continue;
        const TZHeader h = framing_.Header();
        framing_.TakeHeader();
        Frames.push_back({true, h.Type, framing_.HeaderWasHex(), framing_.Crc32InUse(), h.Position(), h, {}});
        inFrame_ = h.Type == ZFILE || h.Type == ZDATA || h.Type == ZSINIT;
        position_ = h.Position();
        framing_.StartSubpacket();
        continue;
      }
      const TSubpacketResult r = framing_.ReadSubpacket(in, buffer_.data(), buffer_.size());
      if (r == TSubpacketResult::srPending) continue;
      if (r == TSubpacketResult::srCancelled) {
        // The cancel sequence in the middle of a frame.
        Frames.push_back({true, ZCAN, false, false, 0, {}, {}});
        inFrame_ = false;
        framing_.Reset();
        continue;
      }
      ASSERT_EQ(r, TSubpacketResult::srEnd) << "a damaged subpacket";
      const uint8_t end = framing_.EndKind();
      position_ += framing_.SubpacketCount();
      Frames.push_back({false, end, false, framing_.Crc32InUse(), position_, {},
                        std::string(reinterpret_cast<const char*>(buffer_.data()), framing_.SubpacketCount())});
      if (end == ZCRCE || end == ZCRCW) inFrame_ = false;
      framing_.StartSubpacket();
    }
  }
  std::vector<TFrame> Frames;

 private:
  TZmodemFraming framing_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(8192);
  bool inFrame_ = false;
  uint32_t position_ = 0;
};

std::string Hex(uint8_t type, uint32_t pos = 0) { return HexHeader(type, TZHeader::PositionBytes(pos)); }
std::string Init(uint8_t flags, uint16_t buffer = 0) {
  return HexHeader(ZRINIT, {static_cast<uint8_t>(buffer), static_cast<uint8_t>(buffer >> 8), 0, flags});
}
constexpr uint8_t kFullFlags = CANFDX | CANOVIO | CANFC32;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The sender of a TProtocol on a scripted port, with the events it raised.
struct TSendRig {
  TempDir dir;
  TScriptPort port;
  TProtocol protocol;
  std::vector<std::string> files;
  size_t next = 0;
  std::vector<uint16_t> logs;
  std::vector<int> errors;
  std::optional<int> finish;
  TSentDecoder sent;
  size_t seen = 0;  // frames looked at by Next()
  // Drain answers each ZCRCQ with its ZACK, as a receiver does.
  bool acknowledge = false;
  size_t answered = 0;

  TSendRig() {
    protocol.SetComPort(&port);
    protocol.SetProtocolType(ptZmodem);
    protocol.OnProtocolNextFile = [this](TCustomProtocol&, std::string& name) {
      if (next < files.size()) name = files[next++];
    };
    protocol.OnProtocolLog = [this](TCustomProtocol&, uint16_t code) { logs.push_back(code); };
    protocol.OnProtocolError = [this](TCustomProtocol&, int code) { errors.push_back(code); };
    protocol.OnProtocolFinish = [this](TCustomProtocol&, int code) { finish = code; };
  }

  std::string AddFile(const std::string& name, const std::string& data) {
    const auto path = dir / name;
    test::WriteFile(path, data);
    files.push_back(path.string());
    return path.string();
  }

  // Takes what was written as the line would: decoded into frames, the output
  // drained (which lets a waiting stream go on).
  void Drain() {
    for (int i = 0; i < 10000; ++i) {
      const std::string out = port.TakeSent();
      if (out.empty()) break;
      sent.Feed(out);
      for (; answered < sent.Frames.size(); ++answered) {
        const TFrame& f = sent.Frames[answered];
        if (acknowledge && !f.Header && f.Type == ZCRCQ) Receive(HexHeader(ZACK, TZHeader::PositionBytes(f.Position)));
      }
    }
  }
  // The frames written since the last call.
  std::vector<TFrame> Next() {
    Drain();
    std::vector<TFrame> fresh(sent.Frames.begin() + static_cast<long>(seen), sent.Frames.end());
    seen = sent.Frames.size();
    return fresh;
  }
  // The data of the subpackets among frames, joined, and their end letters.
  static std::string DataOf(const std::vector<TFrame>& frames, std::string* ends = nullptr) {
    std::string data;
    for (const TFrame& f : frames) {
      if (f.Header) continue;
      data += f.Data;
      if (ends) *ends += static_cast<char>(f.Type);
    }
    return data;
  }
  // Headers among frames, by type name ("ZDATA@1024" for positioned ones).
  static std::string HeadersOf(const std::vector<TFrame>& frames) {
    std::string s;
    for (const TFrame& f : frames) {
      if (!f.Header) continue;
      if (!s.empty()) s += ' ';
      s += FrameTypeName(f.Type);
      if (f.Type == ZDATA || f.Type == ZEOF) s += "@" + std::to_string(f.Position);
    }
    return s;
  }

  void Receive(const std::string& bytes) { port.Receive(bytes); }
  // Runs the drain wait at the end and the ticks that let the finish arrive.
  void Settle() {
    Drain();
    port.Advance(2);
    Drain();
  }
};

// The whole session of one file against a receiver that offers 32-bit CRCs.
TEST(ZmodemSender, SendsOneFile) {
  TSendRig rig;
  const std::string data = RandomBytes(2500, 1);
  const std::string path = rig.AddFile("reply.rep", data);
  timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  rig.protocol.SetZmodem8K(true);  // the receive block length: not what a send sends
  rig.protocol.TransmitFiles();

  EXPECT_EQ(rig.port.TakeSent(), "rz\r**\x18" "B00000000000000\r\x8a\x11");
  EXPECT_TRUE(rig.protocol.TransferActive());
  EXPECT_EQ(rig.protocol.SubpacketSize(), kZmodemSendBlock);
  rig.Receive(Init(kFullFlags));
  std::vector<TFrame> f = rig.Next();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Type, ZFILE);
  EXPECT_FALSE(f[0].Hex);
  EXPECT_TRUE(f[0].Crc32);
  EXPECT_EQ(f[0].Raw.ZF0(), ZCBIN);
  EXPECT_EQ(f[1].Type, ZCRCW);
  const TZFileInfo info =
      ParseFileInfo(std::span(reinterpret_cast<const uint8_t*>(f[1].Data.data()), f[1].Data.size()), false, 0);
  EXPECT_EQ(info.Name, "reply.rep");
  EXPECT_EQ(info.Length, 2500);
  EXPECT_EQ(info.Date, 1700000000);
  EXPECT_EQ(f[1].Data, std::string("reply.rep\0" "2500 14524770400\0", 27));
  EXPECT_EQ(rig.logs, std::vector<uint16_t>{LogTransmitStart});

  rig.Receive(Hex(ZRPOS, 0));
  f = rig.Next();
  std::string ends;
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@0 ZEOF@2500");
  EXPECT_EQ(TSendRig::DataOf(f, &ends), data);
  EXPECT_EQ(ends, "iih");  // ZCRCG, ZCRCG, ZCRCE
  EXPECT_EQ(f[1].Data.size(), 1024u);

  rig.Receive(Init(kFullFlags));  // the receiver has the file
  f = rig.Next();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Type, ZFIN);
  EXPECT_TRUE(f[0].Hex);
  EXPECT_EQ(rig.logs, (std::vector<uint16_t>{LogTransmitStart, LogTransmitOk}));

  rig.Receive(Hex(ZFIN));
  EXPECT_FALSE(rig.finish);  // not before the output has drained
  EXPECT_EQ(rig.port.TakeSent(), "OO");
  rig.Settle();
  ASSERT_TRUE(rig.finish);
  EXPECT_EQ(*rig.finish, 0);
  EXPECT_TRUE(rig.errors.empty());
  EXPECT_FALSE(rig.protocol.TransferActive());
  EXPECT_EQ(rig.protocol.AnnouncedSize(), 2500);
  EXPECT_EQ(rig.protocol.SubpacketSize(), kZmodem8KBlockLength);
}

// What the receiver's ZRINIT asks for shapes every frame after it.
TEST(ZmodemSender, FollowsTheReceiversCapabilities) {
  struct TCase {
    const char* Name;
    uint8_t Flags;
    bool Crc32;
    bool EscapeAll;
  };
  const TCase cases[] = {
      {"32-bit CRCs", kFullFlags, true, false},
      {"16-bit CRCs", CANFDX | CANOVIO, false, false},
      {"escaped controls", kFullFlags | ESCCTL, true, true},
  };
  // Every byte value, twice, and CR after "@" (escaped for telnet's sake).
  std::string data;
  for (int i = 0; i < 512; ++i) data += static_cast<char>(i);
  data += "@\r@\r";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSendRig rig;
    rig.AddFile("all.bin", data);
    rig.protocol.TransmitFiles();
    rig.port.TakeSent();
    rig.Receive(Init(c.Flags));
    rig.Receive(Hex(ZRPOS, 0));
    const std::string raw = rig.port.AllSent();
    rig.sent.Feed(raw);
    std::vector<TFrame> f = rig.sent.Frames;
    f.erase(f.begin());  // ZRQINIT, in hex
    for (const TFrame& frame : f) EXPECT_EQ(frame.Crc32, c.Crc32) << int(frame.Type);
    EXPECT_EQ(f[0].Type, ZFILE);
    EXPECT_EQ(TSendRig::DataOf(std::vector<TFrame>(f.begin() + 2, f.end())), data);
    // On the wire: only escaped forms of the bytes a line may eat.
    const size_t start = raw.find("all.bin");
    for (size_t i = start; i < raw.size(); ++i) {
      const auto b = static_cast<uint8_t>(raw[i]);
      EXPECT_TRUE(b != 16 && b != 144 && b != 145 && b != 147) << i;
      const bool xonAfterZcrcw = b == XON && i + 1 < raw.size() && raw[i + 1] == '*';
      if (c.EscapeAll && (b & 0x60) == 0 && !xonAfterZcrcw) {
        EXPECT_EQ(b, ZDLE) << i;
      }
      if (b == '\r' && i > 0) {
        EXPECT_NE(raw[i - 1] & 0x7F, '@') << i;
      }
    }
  }
}

// ZRPOS from any position: at the start (resume), in the middle of the stream,
// and after ZEOF; the data always go out again from there.
TEST(ZmodemSender, SendsFromWhereTheReceiverAsks) {
  TSendRig rig;
  const std::string data = RandomBytes(5000, 2);
  rig.AddFile("data.bin", data);
  rig.protocol.TransmitFiles();
  rig.Receive(Init(kFullFlags));
  rig.Next();
  rig.Receive(Hex(ZRPOS, 3000));  // the receiver has the first 3000 bytes
  std::vector<TFrame> f = rig.Next();
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@3000 ZEOF@5000");
  EXPECT_EQ(TSendRig::DataOf(f), data.substr(3000));

  rig.Receive(Hex(ZRPOS, 1000));  // a damaged subpacket at 1000
  f = rig.Next();
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@1000 ZEOF@5000");
  EXPECT_EQ(TSendRig::DataOf(f), data.substr(1000));

  rig.Receive(Hex(ZRPOS, 4096));  // after ZEOF: data are missing
  f = rig.Next();
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@4096 ZEOF@5000");
  EXPECT_EQ(TSendRig::DataOf(f), data.substr(4096));

  rig.Receive(Hex(ZRPOS, 5000));  // nothing missing but the end
  f = rig.Next();
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@5000 ZEOF@5000");
  EXPECT_EQ(TSendRig::DataOf(f), "");

  rig.Receive(Init(kFullFlags));
  rig.Receive(Hex(ZFIN));
  rig.Settle();
  EXPECT_EQ(rig.finish, 0);
}

// After a ZRPOS the data start again once: a repeat of it while they go out is
// the receiver still skipping what was on its way and gets no second start; the
// receiver's acknowledgement (asked for with ZCRCQ) confirms the start, after
// which a request for data before what it acknowledged is stale; a start it
// never confirms is made again once more than what was on its way has gone.
TEST(ZmodemSender, RestartsOnceForRepeatedRequests) {
  const std::string data = RandomBytes(400000, 5);
  const auto count = [](const std::vector<TFrame>& frames, uint8_t type, uint32_t pos) {
    return std::count_if(frames.begin(), frames.end(),
                         [&](const TFrame& f) { return f.Header && f.Type == type && f.Position == pos; });
  };
  for (const bool acknowledged : {true, false}) {
    SCOPED_TRACE(acknowledged ? "acknowledged" : "never acknowledged");
    TSendRig rig;
    rig.AddFile("data.bin", data);
    rig.protocol.TransmitFiles();
    rig.Receive(Init(kFullFlags));
    rig.Receive(Hex(ZRPOS, 0));
    rig.sent.Feed(rig.port.TakeSent());  // one turn of the line: more goes out
    rig.Receive(Hex(ZRPOS, 1000) + Hex(ZRPOS, 1000));  // a request and its repeat
    rig.sent.Feed(rig.port.TakeSent());
    EXPECT_EQ(count(rig.sent.Frames, ZDATA, 1000), 1);
    std::string ends;
    TSendRig::DataOf(rig.sent.Frames, &ends);
    EXPECT_NE(ends.find(char(ZCRCQ)), std::string::npos) << "acknowledgements asked for";
    if (acknowledged) rig.Receive(HexHeader(ZACK, TZHeader::PositionBytes(20000)) + Hex(ZRPOS, 500));
    rig.Drain();
    EXPECT_EQ(count(rig.sent.Frames, ZDATA, 500), 0);
    if (acknowledged) {
      EXPECT_EQ(count(rig.sent.Frames, ZDATA, 1000), 1);
    } else {
      EXPECT_GE(count(rig.sent.Frames, ZDATA, 1000), 2);
    }
    // From here on the data get through: the sender, waiting for a ZACK, starts
    // a new frame after two seconds.
    rig.acknowledge = true;
    rig.port.Advance(40);
    rig.Drain();
    EXPECT_EQ(count(rig.sent.Frames, ZEOF, 400000), 1);
  }
}

// A receiver with a buffer of its own gets no more than the buffer holds before
// it acknowledges; small buffers make small subpackets.
TEST(ZmodemSender, WaitsForTheReceiversBuffer) {
  for (const uint16_t buffer : {uint16_t{2048}, uint16_t{700}}) {
    SCOPED_TRACE(buffer);
    TSendRig rig;
    const std::string data = RandomBytes(4500, 3);
    rig.AddFile("data.bin", data);
    rig.protocol.TransmitFiles();
    rig.Receive(Init(kFullFlags, buffer));
    rig.Next();
    rig.Receive(Hex(ZRPOS, 0));
    std::string received;
    uint32_t pos = 0;
    for (int frame = 0; frame < 20; ++frame) {
      std::vector<TFrame> f = rig.Next();
      std::string ends;
      const std::string chunk = TSendRig::DataOf(f, &ends);
      ASSERT_FALSE(f.empty());
      EXPECT_EQ(f[0].Type, ZDATA);
      EXPECT_EQ(f[0].Position, pos);
      EXPECT_LE(chunk.size(), buffer);
      received += chunk;
      pos += static_cast<uint32_t>(chunk.size());
      for (const TFrame& sub : f) {
        if (!sub.Header) {
          EXPECT_LE(sub.Data.size(), std::min<size_t>(buffer, kZmodemSendBlock));
        }
      }
      if (ends.back() == ZCRCE) break;
      EXPECT_EQ(ends.back(), ZCRCW);
      EXPECT_EQ(chunk.size(), buffer);
      rig.Receive(HexHeader(ZACK, TZHeader::PositionBytes(pos)));
    }
    EXPECT_EQ(received, data);
    EXPECT_EQ(TSendRig::HeadersOf(rig.sent.Frames).substr(TSendRig::HeadersOf(rig.sent.Frames).size() - 9),
              "ZEOF@4500");
  }
}

// A streaming receiver gets no more than a window past its last ZACK, asked for
// with ZCRCQ. An error makes the window a quarter and the subpackets half as
// long; acknowledged data make both grow back. A ZACK that never comes ends the
// frame, and the data start again where they are.
TEST(ZmodemSender, KeepsAWindowOfUnacknowledgedData) {
  TSendRig rig;
  const std::string data = RandomBytes(1 << 20, 8);
  rig.AddFile("data.bin", data);
  rig.protocol.TransmitFiles();
  rig.Receive(Init(kFullFlags));
  rig.Next();
  rig.Receive(Hex(ZRPOS, 0));
  std::vector<TFrame> f = rig.Next();
  // Where the last subpacket ends, and the length of the first after a ZDATA.
  const auto sent = [](const std::vector<TFrame>& frames) {
    return frames.empty() || frames.back().Header ? -1 : static_cast<int64_t>(frames.back().Position);
  };
  const auto firstLength = [](const std::vector<TFrame>& frames) {
    const auto data = std::find_if(frames.begin(), frames.end(), [](const TFrame& x) { return x.Type == ZDATA; });
    return data != frames.end() && data + 1 != frames.end() ? (data + 1)->Data.size() : 0;
  };
  EXPECT_EQ(sent(f), TZmodemSender::kMaxAckWindow);
  EXPECT_EQ(std::count_if(f.begin(), f.end(), [](const TFrame& x) { return !x.Header && x.Type == ZCRCQ; }), 4);

  rig.Receive(Hex(ZRPOS, 10240));
  f = rig.Next();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@10240");
  EXPECT_EQ(sent(f), 10240 + TZmodemSender::kMaxAckWindow / 4);
  EXPECT_EQ(firstLength(f), kZmodemSendBlock / 2);

  rig.port.Advance(40);  // no ZACK: a new frame where the data are
  f = rig.Next();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[0].Type, ZCRCE);
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@" + std::to_string(10240 + TZmodemSender::kMaxAckWindow / 4));

  rig.acknowledge = true;
  rig.Receive(HexHeader(ZACK, TZHeader::PositionBytes(static_cast<uint32_t>(sent(f)))));
  f = rig.Next();
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZEOF@1048576");
  const std::vector<TFrame> all(
      std::find_if(rig.sent.Frames.begin(), rig.sent.Frames.end(), [](const TFrame& x) { return x.Type == ZDATA; }),
      rig.sent.Frames.end());
  EXPECT_EQ(TSendRig::DataOf(all).size(), data.size() + 131072 - 10240) << "what was sent again";
  EXPECT_EQ(f[f.size() - 2].Data.size(), kZmodemSendBlock) << "full subpackets again";
  rig.Receive(Init(kFullFlags) + Hex(ZFIN));
  rig.Settle();
  EXPECT_EQ(rig.finish, 0);
}

// A batch: the receiver skips the first file and takes the second. A ZRINIT in
// answer to ZFILE is the receiver's second one when its answer follows at once,
// and the offer is not made again; with nothing after it, the offer was lost.
TEST(ZmodemSender, SkipsWhatTheReceiverRefusesAndGoesOn) {
  TSendRig rig;
  TProtocolLog log;
  log.HistoryName = (rig.dir / "TRANSFER.HIS").string();
  log.DateTimeText = [] { return std::string("01/02/2026 10:11:12"); };
  rig.protocol.SetProtocolLog(&log);
  const std::string first = rig.AddFile("one.txt", "first file");
  const std::string second = rig.AddFile("two.txt", "second file");
  rig.protocol.TransmitFiles();
  rig.Receive(Init(kFullFlags));
  rig.Next();
  rig.Receive(Hex(ZSKIP));
  std::vector<TFrame> f = rig.Next();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NE(f[1].Data.find("two.txt"), std::string::npos);
  rig.Receive(Init(kFullFlags));  // lost, or a second one: nothing yet
  EXPECT_TRUE(rig.Next().empty());
  rig.port.Advance(36);  // nothing followed: lost, offered again
  f = rig.Next();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Type, ZFILE);
  rig.Receive(Init(kFullFlags) + Hex(ZRPOS, 0));  // a second ZRINIT and the answer
  f = rig.Next();
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@0 ZEOF@11");
  EXPECT_EQ(TSendRig::DataOf(f), "second file");
  rig.Receive(Init(kFullFlags));
  rig.Receive(Hex(ZFIN));
  rig.Settle();
  EXPECT_EQ(rig.finish, 0);
  EXPECT_EQ(rig.logs, (std::vector<uint16_t>{LogTransmitStart, LogTransmitSkip, LogTransmitStart, LogTransmitOk}));
  const std::string history = test::ReadFile(rig.dir / "TRANSFER.HIS");
  EXPECT_NE(history.find("Zmodem transmit started on  01/02/2026 10:11:12 : " + first + "\n"), std::string::npos);
  EXPECT_NE(history.find("Zmodem transmit skipped " + first + " File skipped\r\n\n"), std::string::npos);
  EXPECT_NE(history.find("Zmodem transmit finished OK 01/02/2026 10:11:12 : " + second + "\n"), std::string::npos);
  EXPECT_NE(history.find("   Size: 11\r\n\n"), std::string::npos);
}

// An empty file is a ZDATA frame with one empty ZCRCE subpacket, then ZEOF 0.
TEST(ZmodemSender, SendsAnEmptyFile) {
  TSendRig rig;
  rig.AddFile("empty", "");
  rig.protocol.TransmitFiles();
  rig.Receive(Init(CANFDX | CANOVIO));
  rig.Next();
  rig.Receive(Hex(ZRPOS, 0));
  std::string ends;
  const std::vector<TFrame> f = rig.Next();
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZDATA@0 ZEOF@0");
  EXPECT_EQ(TSendRig::DataOf(f, &ends), "");
  EXPECT_EQ(ends, "h");
}

// Headers that arrive a byte at a time are assembled; a damaged one counts as an
// error and the sender repeats what it sent last.
TEST(ZmodemSender, ReadsRepliesSplitAndRepeatsAfterADamagedOne) {
  TSendRig rig;
  rig.AddFile("a", "abc");
  rig.protocol.TransmitFiles();
  rig.port.TakeSent();
  for (char c : Init(kFullFlags)) rig.Receive(std::string(1, c));
  ASSERT_EQ(rig.Next().size(), 2u);  // ZFILE and its subpacket
  std::string bad = Hex(ZRPOS, 0);
  bad[5] = 'A';  // an uppercase hex digit for the 9 of ZRPOS: a CRC error
  rig.Receive(bad);
  const std::vector<TFrame> f = rig.Next();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Type, ZFILE);
}

// A receiver whose ZRINIT had begun before the send gets no ZRQINIT: the header
// answers, whether the terminal took none, some or all of its first six bytes
// (the announcement) before the send. A damaged header falls back to ZRQINIT.
TEST(ZmodemSender, AnAnnouncedReceiverIsAnsweredWithoutZrqinit) {
  for (const size_t taken : {0, 2, 6}) {
    for (const bool damaged : {false, true}) {
      SCOPED_TRACE(testing::Message() << taken << " taken" << (damaged ? ", damaged" : ""));
      TSendRig rig;
      rig.AddFile("a", "abc");
      std::string init = Init(kFullFlags);
      if (damaged) init[12] = 'x';  // the 2 of the flags 23
      rig.Receive(init.substr(0, taken));
      std::string terminal(taken, '\0');
      rig.port.ReadBlock(terminal.data(), taken);
      rig.Receive(init.substr(taken, 9 - taken));  // waiting in the input at the start
      rig.protocol.TransmitFiles(init.substr(0, 6));
      EXPECT_EQ(rig.port.TakeSent(), "");
      rig.Receive(init.substr(9));
      const std::vector<TFrame> f = rig.Next();
      ASSERT_FALSE(f.empty());
      EXPECT_EQ(f[0].Type, damaged ? ZRQINIT : ZFILE);
    }
  }
}

// A challenge is echoed with ZACK.
TEST(ZmodemSender, AnswersAChallenge) {
  TSendRig rig;
  rig.AddFile("a", "abc");
  rig.protocol.TransmitFiles();
  rig.port.TakeSent();
  rig.Receive(HexHeader(ZCHALLENGE, {1, 2, 3, 4}));
  EXPECT_EQ(rig.port.TakeSent(), HexHeader(ZACK, {1, 2, 3, 4}));
}

// The ends that are not a success, each with its finish code, its history and
// what goes to the receiver.
TEST(ZmodemSender, EveryEarlyEndIsClean) {
  const std::string cancel = CancelSequence();
  struct TCase {
    const char* Name;
    std::function<void(TSendRig&)> Script;
    int Finish;
    bool Reported;   // OnProtocolError raised with the finish code
    bool Cancels;    // the cancel sequence went to the receiver
    bool FailedLog;  // a "transmit failed" line
  };
  const auto toData = [](TSendRig& rig) {
    rig.Receive(Init(kFullFlags));
    rig.Receive(Hex(ZRPOS, 0));
  };
  const TCase cases[] = {
      {"no receiver answers",
       [](TSendRig& rig) { rig.port.Advance(1092 * 12); },
       teTooManyErrors, true, true, false},
      {"the receiver cancels",
       [&](TSendRig& rig) {
         toData(rig);
         rig.Receive(std::string(5, char(CAN)));
       },
       teCancelRequested, false, false, true},
      {"the user cancels",
       [&](TSendRig& rig) {
         toData(rig);
         rig.protocol.AbortTransfer();
       },
       teCancelRequested, false, true, true},
      {"the receiver asks beyond the end",
       [](TSendRig& rig) {
         rig.Receive(Init(kFullFlags));
         rig.Receive(Hex(ZRPOS, 999999));
       },
       teUnrecoverable, true, true, true},
      {"the receiver reports a file error",
       [&](TSendRig& rig) {
         toData(rig);
         rig.Receive(Hex(ZFERR));
       },
       teUnrecoverable, true, false, true},
      {"ZRPOS without progress",
       [&](TSendRig& rig) {
         toData(rig);
         for (int i = 0; i < 21; ++i) {
           rig.Receive(Hex(ZRPOS, 100));
           rig.Drain();  // each comes after all that was sent from 100 before
         }
       },
       teTooManyErrors, true, true, true},
      {"ZEOF never answered",
       [&](TSendRig& rig) {
         toData(rig);
         rig.Drain();
         rig.port.Advance(1092 * 12);
       },
       teTooManyErrors, true, true, true},
      {"the port closes",
       [&](TSendRig& rig) {
         toData(rig);
         rig.port.SetOpen(false);
       },
       teCancelRequested, false, false, true},
      {"the receiver goes away after its ZFIN: every file is through",
       [&](TSendRig& rig) {
         toData(rig);
         rig.Drain();
         rig.Receive(Init(kFullFlags));
         rig.Drain();
         rig.Receive(Hex(ZFIN));
         rig.port.SetOpen(false);
       },
       0, false, false, false},
      {"a cancel while waiting for the receiver's ZFIN",
       [&](TSendRig& rig) {
         toData(rig);
         rig.Drain();
         rig.Receive(Init(kFullFlags));
         rig.protocol.AbortTransfer();
       },
       0, false, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSendRig rig;
    TProtocolLog log;
    log.HistoryName = (rig.dir / "TRANSFER.HIS").string();
    rig.protocol.SetProtocolLog(&log);
    const std::string path = rig.AddFile("data.bin", RandomBytes(100000, 4));
    rig.protocol.TransmitFiles();
    c.Script(rig);
    const std::string tail = rig.port.Open() ? rig.port.AllSent() : std::string();
    rig.port.AdvanceUntil([&] { return rig.finish.has_value(); }, 2000);
    ASSERT_TRUE(rig.finish);
    EXPECT_EQ(*rig.finish, c.Finish);
    EXPECT_EQ(rig.errors, c.Reported ? std::vector<int>{c.Finish} : std::vector<int>{});
    if (c.Finish == 0) {
      EXPECT_EQ(std::count(rig.logs.begin(), rig.logs.end(), LogTransmitOk), 1);
    }
    if (rig.port.Open()) {
      EXPECT_EQ(tail.ends_with(cancel), c.Cancels);
    }
    EXPECT_EQ(std::count(rig.logs.begin(), rig.logs.end(), LogTransmitFail), c.FailedLog ? 1 : 0);
    const std::string history = fs::exists(log.HistoryName) ? test::ReadFile(log.HistoryName) : "";
    EXPECT_EQ(history.find("Zmodem transmit failed " + path + " ") != std::string::npos, c.FailedLog) << history;
    EXPECT_TRUE(fs::exists(path)) << "a file that failed to go is never deleted";
    EXPECT_FALSE(rig.protocol.TransferActive());
  }
}

// Timeouts repeat ZRQINIT and ZEOF; after enough of them the sender gives up
// (above), before that it goes on as if nothing happened.
TEST(ZmodemSender, RepeatsAfterTimeouts) {
  TSendRig rig;
  rig.AddFile("a", "abc");
  rig.protocol.TransmitFiles();
  EXPECT_EQ(rig.port.TakeSent().substr(0, 3), "rz\r");
  rig.port.Advance(1092);
  EXPECT_EQ(rig.port.TakeSent(), Hex(ZRQINIT));  // without "rz" CR this time
  rig.Receive(Init(kFullFlags));
  rig.Next();
  rig.Receive(Hex(ZRPOS, 0));
  rig.Next();
  rig.port.Advance(1092);
  const std::vector<TFrame> f = rig.Next();
  EXPECT_EQ(TSendRig::HeadersOf(f), "ZEOF@3");
  rig.Receive(Init(kFullFlags));
  rig.Drain();
  rig.port.Advance(364);  // no ZFIN from the receiver: the session ends all the same
  rig.Settle();
  EXPECT_EQ(rig.finish, 0);
  EXPECT_EQ(rig.logs, (std::vector<uint16_t>{LogTransmitStart, LogTransmitOk}));
}

// The list of files, from the component's event or its FileMask.
TEST(ZmodemSender, FileListsAndMasks) {
  TempDir dir;
  test::WriteFile(dir / "a.rep", "a");
  test::WriteFile(dir / "b.rep", "b");
  test::WriteFile(dir / "c.msg", "c");
  std::filesystem::create_directory(dir / "sub.rep");
  struct TCase {
    const char* Name;
    std::string Mask;
    std::vector<std::string> Listed;  // through OnProtocolNextFile when set
    int Finish;
    std::vector<std::string> Offered;
  };
  const TCase cases[] = {
      {"pattern", (dir / "*.rep").string(), {}, 0, {"a.rep", "b.rep"}},
      {"every name", (dir / "*.*").string(), {}, 0, {"a.rep", "b.rep", "c.msg"}},
      {"nothing matches", (dir / "*.qwk").string(), {}, teNoMatchingFiles, {}},
      {"no folder", (dir / "gone/*.*").string(), {}, teNoSearchDirectory, {}},
      {"no mask", "", {}, teNoSearchMask, {}},
      {"an empty list", "", {""}, teNoMatchingFiles, {}},
      {"a name too long", "", {std::string(256, 'x')}, teBadFileList, {}},
      {"a file that is not there", "", {(dir / "none").string()}, -ENOENT, {}},
      {"a folder", "", {(dir / "sub.rep").string()}, -EISDIR, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSendRig rig;
    if (c.Listed.empty()) rig.protocol.OnProtocolNextFile = nullptr;
    rig.files = c.Listed;
    rig.protocol.SetFileMask(c.Mask);
    rig.protocol.TransmitFiles();
    rig.Receive(Init(kFullFlags));
    std::vector<std::string> offered;
    for (int i = 0; i < 5 && !rig.finish; ++i) {
      const std::vector<TFrame> f = rig.Next();
      if (f.size() >= 2 && f[f.size() - 2].Type == ZFILE) {
        offered.push_back(f.back().Data.substr(0, f.back().Data.find('\0')));
        rig.Receive(Hex(ZSKIP));
      } else if (!f.empty() && f.back().Type == ZFIN) {
        rig.Receive(Hex(ZFIN));
      }
      rig.Settle();
    }
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, c.Offered);
    ASSERT_TRUE(rig.finish);
    EXPECT_EQ(*rig.finish, c.Finish);
    if (c.Finish != 0) {
      EXPECT_EQ(rig.errors, std::vector<int>{c.Finish});
    }
  }
}

}  // namespace
}  // namespace tovrik
