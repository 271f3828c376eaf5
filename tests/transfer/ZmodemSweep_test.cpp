// A sweep of random and mutated sender streams through the receiver on the
// scripted port: every run ends (the timeouts end it once the stream is over),
// nothing is written outside the destination folder, and the sanitizers see
// nothing wrong. Seeded, so a failing run can be repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "ZmodemRig.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TReceiverRig;
using test::TSenderFrames;

// Sessions a sender might send, in the pieces it sends between the receiver's
// replies (the replies left out).
using TSession = std::vector<std::string>;

std::vector<TSession> BaseSessions() {
  std::vector<TSession> out;
  {
    TSenderFrames f;
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    out.push_back({
        HexHeader(ZRQINIT, {0, 0, 0, 0}),
        f.File("packet.qwk", "3000 14371417766 100644 0 1 3000"),
        f.At(ZDATA, 0) + f.Subpacket(data.substr(0, 1000), ZCRCG) + f.Subpacket(data.substr(1000, 1000), ZCRCQ) +
            f.Subpacket(data.substr(2000), ZCRCE),
        f.Eof(3000),
        f.Fin(),
        "OO",
    });
  }
  {
    TSenderFrames f;
    f.Crc32 = false;
    out.push_back({
        HexHeader(ZSINIT, {0, 0, 0, ESCCTL}) + f.Subpacket(std::string("\x01\0", 2), ZCRCW),
        HexHeader(ZFREECNT, {0, 0, 0, 0}),
        f.Header(ZCOMMAND, {0, 0, 0, 0}) + f.Subpacket(std::string("ls\0", 3), ZCRCW),
        f.File("../../escape.txt", "20 0", 4),
        f.Data(0, std::string(20, 'e'), 8, ZCRCW),
        f.Eof(20),
        f.File("dir/a\x01" "b", "9000 0", 0, ZCRESUM),
        f.Data(0, std::string(9000, 'x')) + f.Eof(9000),
        f.File("..", "1 0"),
        f.At(ZFIN, 0),
        "OO",
    });
  }
  return out;
}

std::string MutateBytes(const std::string& base, std::mt19937& rng) {
  std::string s = base;
  const int ops = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < ops && !s.empty(); ++i) {
    const size_t at = rng() % s.size();
    switch (rng() % 7) {
      case 0: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
      case 1: s[at] = static_cast<char>(rng()); break;
      case 2: {
        std::string ins(1 + rng() % 16, '\0');
        for (char& c : ins) c = static_cast<char>(rng());
        s.insert(at, ins);
        break;
      }
      case 3: s.erase(at, 1 + rng() % 64); break;
      case 4: s.insert(at, s.substr(at, 1 + rng() % 200)); break;
      case 5: s.insert(at, std::string(1 + rng() % 6, char(CAN))); break;
      default: s.resize(at); break;
    }
  }
  return s;
}

// Damage to some pieces; sometimes a piece is lost or comes twice.
TSession Mutate(const TSession& base, std::mt19937& rng) {
  TSession s;
  for (const std::string& piece : base) {
    switch (rng() % 10) {
      case 0: break;
      case 1: s.push_back(piece); s.push_back(piece); break;
      case 2: case 3: s.push_back(MutateBytes(piece, rng)); break;
      default: s.push_back(piece); break;
    }
  }
  return s;
}

// Random headers of every type and encoding with random data, and random bytes.
TSession RandomSession(std::mt19937& rng) {
  TSenderFrames f;
  TSession session;
  const int pieces = 1 + static_cast<int>(rng() % 20);
  for (int i = 0; i < pieces; ++i) {
    std::string s;
    const uint8_t type = static_cast<uint8_t>(rng() % 20);
    const std::array<uint8_t, 4> data = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                         static_cast<uint8_t>(rng() % 4), static_cast<uint8_t>(rng())};
    switch (rng() % 4) {
      case 0: s += HexHeader(type, data); break;
      case 1: f.Crc32 = rng() % 2; s += f.Header(type, data); break;
      case 2: {
        std::string body(rng() % 1200, '\0');
        for (char& c : body) c = static_cast<char>(rng());
        s += f.Subpacket(body, static_cast<uint8_t>(ZCRCE + rng() % 4));
        break;
      }
      default: {
        std::string noise(rng() % 100, '\0');
        for (char& c : noise) c = static_cast<char>(rng() % 3 ? rng() : ZDLE);
        s += noise;
        break;
      }
    }
    session.push_back(s);
  }
  return session;
}

// Each piece goes in bursts of random sizes with a few ticks between them, and
// the receiver gets a moment to answer before the next piece.
// Returns the finish code and the names in the destination folder.
std::pair<int, std::vector<std::string>> RunOne(const TSession& session, uint32_t seed) {
  std::mt19937 rng(seed);
  TReceiverRig r;
  test::WriteFile(r.Tmp / "outside.txt", "outside");
  r.Protocol.SetHandshakeWait(20);
  r.Protocol.SetZmodem8K(seed % 2);
  r.Start();
  for (const std::string& piece : session) {
    for (size_t i = 0; i < piece.size();) {
      const size_t n = 1 + rng() % 600;
      r.Port.Receive(piece.substr(i, n));
      i += n;
      r.Port.TakeSent();
      r.Port.Advance(rng() % 3);
    }
    r.Port.Advance(rng() % 12);
    r.Port.TakeSent();
  }
  const bool ended = r.Port.AdvanceUntil(
      [&] {
        r.Port.TakeSent();
        return r.Done();
      },
      200000);
  EXPECT_TRUE(ended) << "seed " << seed << ": no end";
  EXPECT_EQ(test::ReadFile(r.Tmp / "outside.txt"), "outside");
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(r.Tmp.path())) {
    const fs::path& p = e.path();
    if (p == r.Dest || p == r.Tmp / "outside.txt" || p == r.Tmp / "TRANSFER.HIS") continue;
    EXPECT_EQ(p.parent_path(), r.Dest) << "seed " << seed << ": written outside: " << p;
    EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << p;
    names.push_back(p.filename().string());
  }
  std::sort(names.begin(), names.end());
  return {r.Finish.value_or(1), names};
}

TEST(ZmodemSweep, SessionsAsSent) {
  const std::vector<TSession> bases = BaseSessions();
  EXPECT_EQ(RunOne(bases[0], 1), std::make_pair(0, std::vector<std::string>{"PACKET.QWK"}));
  EXPECT_EQ(RunOne(bases[1], 2), std::make_pair(0, std::vector<std::string>{"A_B", "ESCAPE.TXT"}));
}

TEST(ZmodemSweep, MutatedSenderStreams) {
  const std::vector<TSession> bases = BaseSessions();
  for (uint32_t seed = 1; seed <= 2400; ++seed) {
    std::mt19937 rng(seed);
    RunOne(Mutate(bases[seed % bases.size()], rng), seed);
    if (HasFatalFailure()) return;
  }
}

TEST(ZmodemSweep, RandomSenderStreams) {
  for (uint32_t seed = 1; seed <= 800; ++seed) {
    std::mt19937 rng(seed * 7919);
    RunOne(RandomSession(rng), seed);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tovrik
