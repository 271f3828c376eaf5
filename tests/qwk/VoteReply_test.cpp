// Votes cast into the reply packet: the "V" header in the reply file and its
// VOTING.DAT section, read back from the packed reply packet by an independent
// INI reader (Python's configparser).
#include <gtest/gtest.h>

#include <cstdio>

#include "qwk/MessagePresentation.h"
#include "qwk/PacketBuilder.h"
#include "qwk/QWKControl.h"
#include "qwk/ReplyPacket.h"
#include "qwk/VoteReply.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;

// Prints every section of VOTING.DAT and, for each, the status byte and block
// count of the reply file's header at the section's offset.
constexpr const char* kReadBack = R"(
import configparser, sys
votes = configparser.ConfigParser(interpolation=None)
votes.optionxform = str
votes.read(sys.argv[1], encoding='latin-1')
msg = open(sys.argv[2], 'rb').read()
for name in votes.sections():
    off = int(name, 16)
    head = msg[off:off + 128]
    print(name, chr(head[0]), head[116:122].decode().strip(), head[71:96].decode().strip())
    for key, value in votes.items(name):
        print(' ', key, '=', value)
)";

struct TVotePacket {
  test::TempDir work;
  fs::path dir = work / "TESTBBS";
  std::vector<std::vector<int>> blocks;
  TVotingFile voting;
  TVotePacket() {
    test::TestPacket p;
    test::TestMessage m;
    m.Subject = "Lunch";
    m.From = "ANN";
    m.Lines = {"Pizza?"};
    p.Conferences = {{"7", "Chat", {m}}};
    blocks = p.Write(dir);
    voting = TVotingFile::Parse(
        "[a00]\n[poll:<p1@bbs>]\nMaxVotes = 2\nPollAnswer0 = Red\nPollAnswer1 = Green\nPollAnswer2 = Blue\n"
        "Subject: Colours?\nConference: 7\n"
        "[b00]\n[poll:<p2@bbs>]\nPollAnswer0 = Yes\nPollAnswer1 = No\nSubject: Over\n"
        "[b80]\n[close:<c@bbs>]\nIn-Reply-To: <p2@bbs>\n");
  }
  TVoteRequest Request() const {
    TVoteRequest v;
    v.PacketDir = dir;
    v.BbsId = "TESTBBS";
    TMessageFile file(dir);
    v.VotedOn = file.ReadBlock(blocks[0][0]);
    v.Fields = {"Colours?", "7", "Bob", std::nullopt, {2026, 1, 4, 13, 38, 7}};
    v.When = {2026, 1, 4, 13, 38, 7, -360, 0};
    return v;
  }
};

TEST(VoteReply, VotesPackedAndReadBackByConfigparser) {
  TVotePacket f;
  TVoteRequest poll = f.Request();
  poll.Poll = &f.voting.Polls()[0];
  poll.Choice.Answers = {1, 3};
  EXPECT_EQ(CastVote(poll), 128u);  // the first header of a new reply file
  TVoteRequest up = f.Request();
  up.Fields.Subject = "Lunch";
  up.MessageId = "<m1@bbs>";
  up.Choice.Up = true;
  EXPECT_EQ(CastVote(up), 256u);
  EXPECT_EQ(CountReplies(f.dir / "TESTBBS.MSG"), 2);

  test::TempDir out;
  const auto packed = PackReplies(f.dir, "TESTBBS", out.path());
  ASSERT_TRUE(packed);
  ASSERT_TRUE(test::UnzipPacket(packed->Packet, out / "rep"));
  const fs::path script = out / "read.py";
  test::WriteFile(script, kReadBack);
  const auto r = test::Run({"python3", script.string(), (out / "rep" / "VOTING.DAT").string(),
                            (out / "rep" / "TESTBBS.MSG").string()});
  if (r.ExitCode == 127) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "80 V 1 Colours?\n"
            "  Votes = 0x5\n"
            "  In-Reply-To = <p1@bbs>\n"
            "  Sender = Bob\n"
            "  WhenWritten = 20260104133807-0600  fe98\n"
            "  Conference = 7\n"
            "100 V 1 Lunch\n"
            "  UpVote = true\n"
            "  In-Reply-To = <m1@bbs>\n"
            "  Sender = Bob\n"
            "  WhenWritten = 20260104133807-0600  fe98\n"
            "  Conference = 7\n");

  // Sent: the votes go aside with the reply file.
  EXPECT_EQ(MarkRepliesSent(f.dir, "TESTBBS", packed->Packet, 0).Outcome, TSentOutcome::soRenamed);
  EXPECT_FALSE(fs::exists(f.dir / kReplyVotesFile));
  EXPECT_TRUE(fs::exists(f.dir / (std::string(kReplyVotesFile) + ".SENT")));
}

TEST(VoteReply, VotesThatCannotBeCastWriteNothing) {
  TVotePacket f;
  struct {
    const char* what;
    int poll;  // -1: a message
    std::vector<int> answers;
    bool up, down;
    std::string id;
  } cases[] = {
      {"no answer", 0, {}, false, false, ""},
      {"more answers than MaxVotes", 0, {1, 2, 3}, false, false, ""},
      {"no such answer", 0, {4}, false, false, ""},
      {"answer 0", 0, {0}, false, false, ""},
      {"an answer twice", 0, {2, 2}, false, false, ""},
      {"a closed poll", 1, {1}, false, false, ""},
      {"neither up nor down", -1, {}, false, false, "<m@bbs>"},
      {"both up and down", -1, {}, true, true, "<m@bbs>"},
      {"no Message-ID", -1, {}, true, false, ""},
  };
  for (const auto& c : cases) {
    TVoteRequest v = f.Request();
    v.Poll = c.poll >= 0 ? &f.voting.Polls()[static_cast<std::size_t>(c.poll)] : nullptr;
    v.Choice = {c.answers, c.up, c.down};
    v.MessageId = c.id;
    EXPECT_THROW(CastVote(v), EQwkError) << c.what;
    EXPECT_FALSE(fs::exists(f.dir / kReplyVotesFile)) << c.what;
    EXPECT_FALSE(fs::exists(f.dir / "TESTBBS.MSG")) << c.what;
  }
}

// The command line casts the same votes.
TEST(VoteReply, CommandLine) {
  TVotePacket f;
  test::WriteFile(f.dir / "VOTING.DAT",
                  "[80]\n[poll:<p1@bbs>]\nPollAnswer0 = Red\nPollAnswer1 = Green\nSubject: Colours?\nConference: 7\n");
  test::WriteFile(f.dir / "HEADERS.DAT", "[80]\nMessage-ID: <m1@bbs>\n");
  const std::string dir = f.dir.string();
  auto r = test::RunCli({"qwk", "vote", dir, "7", "--poll", "1", "--answer", "2", "--handle", "Bob"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = test::RunCli({"qwk", "vote", dir, "7", "1", "--down", "--handle", "Bob"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string votes = test::ReadFile(f.dir / kReplyVotesFile);
  EXPECT_NE(votes.find("[80]\r\nVotes = 0x2\r\nIn-Reply-To: <p1@bbs>\r\nSender: Bob\r\n"), std::string::npos) << votes;
  EXPECT_NE(votes.find("[100]\r\nDownVote = true\r\nIn-Reply-To: <m1@bbs>\r\n"), std::string::npos) << votes;
  EXPECT_EQ(CountReplies(f.dir / "TESTBBS.MSG"), 2);

  struct {
    std::vector<std::string> args;
    int exit;
  } bad[] = {
      {{"qwk", "vote", dir, "7", "1"}, 1},                                // neither up nor down
      {{"qwk", "vote", dir, "7", "--poll", "1", "--answer", "3"}, 1},     // no third answer
      {{"qwk", "vote", dir, "7", "--poll", "2", "--answer", "1"}, 1},     // one poll only
      {{"qwk", "vote", dir, "7", "--poll", "x", "--answer", "1"}, 2},
      {{"qwk", "vote", dir, "7"}, 2},
  };
  for (const auto& c : bad) {
    const auto b = test::RunCli(c.args);
    EXPECT_EQ(b.ExitCode, c.exit) << c.args.back();
    EXPECT_FALSE(b.Err.empty());
  }
  EXPECT_EQ(CountReplies(f.dir / "TESTBBS.MSG"), 2);
}

// A reply before the vote whose text grows in the packet (its long subject as a
// "Subject: " line for a door that reads them): the vote's section names the
// header where the packet has it.
TEST(VoteReply, SectionsFollowTheirHeadersIntoARewrittenReplyFile) {
  test::TempDir work;
  const fs::path dir = work / "TESTBBS";
  test::TestPacket p;
  test::TestMessage m;
  m.Subject = "Lunch";
  m.Lines = {"Subject: Lunch", "", "Pizza?"};  // the door reads such lines
  p.Conferences = {{"7", "Chat", {m}}};
  p.Write(dir);
  test::WriteFile(dir / "HEADERS.DAT", "[80]\nMessage-ID: <m1@bbs>\n");
  test::WriteFile(work / "reply.txt", std::string(100, 'y') + "\n");  // a block, two with the line
  auto r = test::RunCli({"qwk", "reply", dir.string(), "7", "1", "--subject",
                         "Lunch, and a subject far longer than a header holds", "--handle", "Bob",
                         (work / "reply.txt").string()});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = test::RunCli({"qwk", "vote", dir.string(), "7", "1", "--up", "--handle", "Bob"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;

  test::TempDir out;
  const auto packed = PackReplies(dir, "TESTBBS", out.path());
  ASSERT_TRUE(packed);
  ASSERT_TRUE(test::UnzipPacket(packed->Packet, out / "rep"));
  const std::string msg = test::ReadFile(out / "rep" / "TESTBBS.MSG");
  const std::vector<uint64_t> headers = ReplyHeaderOffsets(msg);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1], 4u * 128);  // after the BBS ID block and a reply of three blocks, one more than it had
  EXPECT_NE(msg.find("Subject: Lunch, and a subject far longer"), std::string::npos);  // rewritten
  char section[24];
  std::snprintf(section, sizeof section, "[%llx]\r\n", static_cast<unsigned long long>(headers[1]));
  const std::string votes = test::ReadFile(out / "rep" / "VOTING.DAT");
  EXPECT_EQ(votes.rfind(section, 0), 0u) << votes;
  EXPECT_EQ(msg[headers[1]], 'V');
}

}  // namespace
}  // namespace tovrik
