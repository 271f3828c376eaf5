// tovrik-cli qwk pack on built packets: the reply packet it writes, and the cases
// that build nothing.
#include <gtest/gtest.h>

#include "qwk/PacketBuilder.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunCli;
using test::TempDir;
using test::TestPacket;
using test::WriteFile;

// Drives the pack command through one packet in a fixed order: nothing to pack, one reply to pack,
// then targets and arguments that must fail. The order matters, because the first pack needs a
// packet without a reply file, and the second needs the one that "qwk reply" has just appended to.
TEST(QwkPackCli, PacksTheRepliesOfAPacket) {
  TempDir dir;
  TestPacket p;
  p.BBSID = "LAKE";
  p.Conferences = {{"3", "Chat", {test::OneLineMessage("Picnic")}}};
  p.Write(dir / "PKT");
  const std::string packet = (dir / "PKT").string(), out = (dir / "out").string();
  fs::create_directories(out);
  WriteFile(dir / "reply.txt", "See you there.\n");

  // Having nothing to pack has an exit code of its own, 3, so a caller can tell it from a failure
  // (1) and from wrong usage (2).
  auto none = RunCli({"qwk", "pack", packet, "--out", out});
  EXPECT_EQ(none.ExitCode, 3) << none.Err;
  EXPECT_EQ(none.Err, "qwk: there are no replies to pack in " + packet + "\n");
  EXPECT_TRUE(fs::is_empty(out));

  ASSERT_EQ(RunCli({"qwk", "reply", packet, "3", "1", (dir / "reply.txt").string()}).ExitCode, 0);
  auto packed = RunCli({"qwk", "pack", packet, "--out", out});
  EXPECT_EQ(packed.ExitCode, 0) << packed.Err;
  EXPECT_EQ(packed.Out, (dir / "out" / "LAKE.REP").string() + "\n");
  EXPECT_EQ(packed.Err, "qwk: 1 reply packed\n");
  if (test::HavePeer("Info-ZIP unzip", {"unzip"})) {
    const auto piped = test::Run({"unzip", "-p", (dir / "out" / "LAKE.REP").string(), "LAKE.MSG"});
    EXPECT_EQ(piped.ExitCode, 0);
    // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps two binary files out of the
    // failure output.
    EXPECT_TRUE(piped.Out == ReadFile(dir / "PKT" / "LAKE.MSG"));
  }

  auto missing = RunCli({"qwk", "pack", packet, "--out", (dir / "nowhere").string()});
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Err.find("does not exist"), std::string::npos) << missing.Err;
  EXPECT_EQ(RunCli({"qwk", "pack", (dir / "nopacket").string(), "--out", out}).ExitCode, 1);
  // In turn: no packet, --out without its value, a second operand, and --out given twice.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"qwk", "pack"}, {"qwk", "pack", packet, "--out"}, {"qwk", "pack", packet, "extra"},
        {"qwk", "pack", packet, "--out", out, "--out", out}}) {
    auto usage = RunCli(args);
    EXPECT_EQ(usage.ExitCode, 2) << args.size();
    EXPECT_NE(usage.Err.find("usage: tovrik-cli qwk pack"), std::string::npos) << usage.Err;
  }
  // The other forms of "qwk" are still its own.
  EXPECT_EQ(RunCli({"qwk", "info", packet}).ExitCode, 0);
}

}  // namespace
}  // namespace tovrik
