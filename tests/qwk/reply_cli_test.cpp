// tovrik-cli qwk reply on built packets: the reply file it appends to, and the
// failures that write nothing.
#include <gtest/gtest.h>

#include <ctime>

#include "qwk/PacketBuilder.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunCli;
using test::TempDir;
using test::TestMessage;
using test::TestPacket;
using test::WriteFile;

// Lays out a packet with one good message, one broken one and one conference without an index,
// then runs "qwk reply" on it. What the command appends to LAKE.MSG is read back as 128-byte
// blocks: one that names the BBS, then for each reply a header block and its text blocks.
// ReplyHeader builds the header expected, and Masked blanks the date and time in the real one so
// that the two can be compared whole. Each test builds its own packet, so a reply file can only
// come from that test.
struct Built {
  TempDir dir;
  Built() {
    TestMessage picnic;
    picnic.Number = "77";
    picnic.To = "Everybody";
    picnic.From = "Ann";
    picnic.Subject = "Picnic";
    picnic.Lines = {"Bring food."};
    TestMessage broken;
    // A message's block count includes its header, so 0 is impossible; a reply to conference 0 has
    // to fail on it.
    broken.CountText = "0";
    TestPacket p;
    p.BBSName = "Lakeside";
    p.BBSID = "LAKE";
    p.Conferences = {{"0", "Mail", {broken}}, {"3", "Chat", {picnic}}, {"12", "Empty"}};
    // Conference 12 stays listed in the control file but gets no index file, which leads to the
    // "Unable to open 12.NDX" case.
    p.Conferences[2].WriteNdx = false;
    p.Write(dir / "PKT");
  }
  std::string Packet() const { return (dir / "PKT").string(); }
  fs::path ReplyFile() const { return dir / "PKT" / "LAKE.MSG"; }
};

std::string Today(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Room for 15 characters and the terminator; the MM-DD-YY used here needs 8 and the terminator.
  char text[16];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// The header a reply to the picnic message carries, date and time aside.
std::string ReplyHeader(const std::string& from, const std::string& subject, const std::string& count) {
  // The widths add up to one block: 1+7+13+25+25+25+12+8+6+5+1 = 128. The length 5 is given
  // because the literal contains a zero byte, at which the string would otherwise stop. \x03\x00
  // is conference 3, low byte first.
  return std::string(" ") + TestPacket::Field("3", 7) + std::string(13, '#') + TestPacket::Field("Ann", 25) +
         TestPacket::Field(from, 25) + TestPacket::Field(subject, 25) + std::string(12, ' ') +
         TestPacket::Field("77", 8) + TestPacket::Field(count, 6) + std::string("\xE1\x03\x00  ", 5) + " ";
}

// The header block at `offset` with its date and time masked, after checking
// they are today's (or, past midnight, the day before's) as MM-DD-YY and HH:MM.
std::string Masked(const std::string& file, std::size_t offset, const std::string& dayBefore) {
  std::string header = file.substr(offset, 128);
  // One status byte and the seven of the number come first, so the date starts at 8 and the time
  // at 16. Together they are the 13 bytes masked below, and the header keeps its length.
  const std::string date = header.substr(8, 8);
  EXPECT_TRUE(date == dayBefore || date == Today("%m-%d-%y")) << date;
  const std::string time = header.substr(16, 5);
  EXPECT_TRUE(time.size() == 5 && time[2] == ':' && isdigit(time[0]) && isdigit(time[4])) << time;
  header.replace(8, 13, std::string(13, '#'));
  return header;
}

TEST(QwkReplyCli, AppendsAsTheEditorSaves) {
  Built b;
  // Taken before the command runs, so that a run across midnight still matches one of the two
  // dates Masked accepts.
  const std::string day = Today("%m-%d-%y");
  WriteFile(b.dir / "reply.txt", "Caf\u00E9 \u03C0\r\n\u20AC done\n");
  const auto first = RunCli({"qwk", "reply", b.Packet(), "3", "1", "--handle", "Jos\u00E9 Writer",
                             (b.dir / "reply.txt").string()});
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_EQ(first.Out, b.ReplyFile().string() + "\n");
  EXPECT_EQ(first.Err, "qwk: 2 characters were saved as \"?\"\n");

  // The second from standard input, the subject emptied, after the first.
  const auto second = RunCli({"qwk", "reply", "--subject", "", b.Packet(), "3", "1", "--handle", "Bo", "-"},
                             std::string(129, 'z'));
  ASSERT_EQ(second.ExitCode, 0) << second.Err;
  EXPECT_EQ(second.Err, "");

  const std::string file = ReadFile(b.ReplyFile());
  // The first block, then 2 for the first reply (header and 14 bytes of text) and 3 for the
  // second, whose 129 characters are one too many for a single text block.
  ASSERT_EQ(file.size(), 128u * (1 + 2 + 3));
  EXPECT_EQ(file.substr(0, 128), "LAKE" + std::string(124, ' '));
  EXPECT_EQ(Masked(file, 128, day), ReplyHeader("Jos\x82 Writer", "Re: Picnic", "2"));
  // The e with an acute accent is 0x82 in code page 437. Pi does have a code there, 0xE3, but that
  // byte ends a line in a message, so it has to become "?"; the euro sign has no code at all.
  // Those are the 2 characters reported, and CR LF and LF each become a single 0xE3.
  const std::string text = "Caf\x82 ?\xE3? done\xE3";
  EXPECT_EQ(file.substr(256, 128), text + std::string(128 - text.size(), '\0'));
  // A subject given as empty becomes "No Subject", while leaving the option out gave "Re: Picnic"
  // above.
  EXPECT_EQ(Masked(file, 384, day), ReplyHeader("Bo", "No Subject", "3"));
  // The input has no line end and none is added; zero bytes fill the last block, 129 + 127 = 256.
  EXPECT_EQ(file.substr(512), std::string(129, 'z') + std::string(127, '\0'));
}

TEST(QwkReplyCli, FailuresWriteNothing) {
  Built b;
  const std::string dir = b.Packet();
  const std::string ok = (b.dir / "ok.txt").string(), bad = (b.dir / "bad.txt").string(),
                    big = (b.dir / "big.txt").string();
  WriteFile(ok, "Hi\n");
  WriteFile(bad, "caf\xE9\n");  // Latin-1, not UTF-8
  WriteFile(big, std::string(65536, 'x'));
  struct Case {
    std::vector<std::string> args;
    // 2 for arguments that are wrong in themselves, 1 when the packet or the text file lets the
    // command down.
    int exit;
    const char* reason;  // part of standard error
  } cases[] = {
      {{dir, "3", "0", ok}, 2, "not a message number"},
      {{dir, "3", "x", ok}, 2, "not a message number"},
      {{dir, "3", "2", ok}, 1, "has 1 messages, not 2"},
      {{dir, "12", "1", ok}, 1, "Unable to open 12.NDX"},
      {{dir, "0", "1", ok}, 1, ""},  // "INVALID MESSAGE SEGMENT" on standard output
      {{dir, "3", "1", (b.dir / "missing.txt").string()}, 1, "cannot read"},
      {{dir, "3", "1", bad}, 1, "is not UTF-8 text"},
      {{dir, "3", "1", big}, 1, "The reply is 65536 characters long; at most 65535 can be saved"},
      {{dir, "3", "1"}, 2, "usage"},
      {{dir, "3", "1", ok, "--subject"}, 2, "--subject needs a value"},
      {{(b.dir / "nothing").string(), "3", "1", ok}, 1, "control"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"qwk", "reply"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunCli(args);
    const std::string what = c.args.size() > 2 ? c.args[1] + " " + c.args[2] : "short";
    EXPECT_EQ(r.ExitCode, c.exit) << what << ": " << r.Err;
    EXPECT_NE(r.Err.find(c.reason), std::string::npos) << what << ": " << r.Err;
    // The cases share one packet, so a reply file left by one of them would fail every case after
    // it as well.
    EXPECT_FALSE(fs::exists(b.ReplyFile())) << what;
  }
  // This reason goes to standard output, so the table could only look for an empty string, which
  // matches whatever standard error holds.
  EXPECT_EQ(RunCli({"qwk", "reply", dir, "0", "1", ok}).Out, "INVALID MESSAGE SEGMENT\n");
}

}  // namespace
}  // namespace tovrik
