// tovrik-cli qwk info and qwk show on built and real packets.
#include <gtest/gtest.h>

#include "qwk/PacketBuilder.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::RunCli;
using test::TempDir;
using test::TestMessage;
using test::TestPacket;

// The line of 79 dashes that show prints between the header lines and the message text. The
// expected outputs below are built around it.
const std::string Rule(79, '-');

// A packet with one conference for each situation the tests need: 0 holds a message that cannot be
// shown, 3 holds two readable ones, and 12 is listed but has none. The folder belongs to the
// struct, so keep the Built object alive for as long as the packet is used.
struct Built {
  TempDir dir;
  Built() {
    TestMessage hello;
    hello.Status = '*';
    hello.Date = "07-04-88";
    hello.Time = "09:15";
    hello.To = "Everybody";
    hello.From = "Ann";
    hello.Subject = "Picnic";
    hello.Lines = {"Bring food.", "\x1b[1mBold\x1b[0m and caf\x82"};
    TestMessage broken;
    broken.CountText = "0";  // no header anywhere: the title block is no header either
    TestPacket p;
    p.BBSName = "Lakeside";
    p.BBSID = "LAKE";
    // The second message in conference 3 is all defaults. It is there for the count, and it makes
    // message 3 the first number out of range.
    p.Conferences = {{"0", "Mail", {broken}}, {"3", "Chat", {hello, TestMessage{}}}, {"12", "Empty"}};
    p.Write(dir.path());
  }
};

TEST(QwkCli, InfoListsConferencesInControlFileOrder) {
  Built b;
  const auto r = RunCli({"qwk", "info", b.dir.path().string()});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The tab-separated fields are number, name and message count. The message in conference 0 is
  // counted although show cannot display it, and conference 12 gets its line with a count of 0.
  EXPECT_EQ(r.Out,
            "BBS: Lakeside\n"
            "BBS ID: LAKE\n"
            "0\tMail\t1\n"
            "3\tChat\t2\n"
            "12\tEmpty\t0\n");
}

TEST(QwkCli, ShowPrintsTheHeaderLinesAndTheBody) {
  Built b;
  // UTF-8 for the terminal: code page 437 converted.
  const auto utf8 = RunCli({"qwk", "show", b.dir.path().string(), "3", "1"});
  ASSERT_EQ(utf8.ExitCode, 0) << utf8.Err;
  EXPECT_NE(utf8.Out.find("\x1b[1mBold\x1b[0m and caf\u00e9\n"), std::string::npos) << utf8.Out;
  // --raw: the packet's bytes.
  const auto r = RunCli({"qwk", "show", b.dir.path().string(), "3", "1", "--raw"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Byte 82 stays as it is here, while line ends are still printed as newlines. The text is 34
  // bytes long, so 94 blanks fill its 128-byte block, and show prints them too, with no newline
  // after them.
  const std::string body = "Bring food.\n\x1b[1mBold\x1b[0m and caf\x82\n";
  EXPECT_EQ(r.Out, "Subj: Picnic\n"
                   "Attr: Private/Read/Other\n"
                   "To  : Everybody\n"
                   "From: Ann\n"
                   "Date: Mon Jul 04 1988 09:15 AM\n" +
                       Rule + "\n" + body + std::string(128 - body.size(), ' '));
}

TEST(QwkCli, FailuresExitNonZero) {
  Built b;
  const std::string dir = b.dir.path().string();
  // Exit code 1 means the command was well formed but the packet could not satisfy it; 2 means the
  // command line itself was wrong, such as a message number that is no number or a missing
  // argument.
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* out;  // expected on standard output; the reason goes to standard error
  } cases[] = {
      {{"qwk", "show", dir, "0", "1"}, 1, "INVALID MESSAGE SEGMENT\n"},
      {{"qwk", "show", dir, "3", "3"}, 1, ""},    // only two messages
      {{"qwk", "show", dir, "12", "1"}, 1, ""},   // no index file
      {{"qwk", "show", dir, "../3", "1"}, 1, ""},
      {{"qwk", "show", dir, "3", "x"}, 2, ""},
      {{"qwk", "info", (b.dir / "nothing").string()}, 1, ""},
      {{"qwk", "info"}, 2, ""},
      {{"qwk", "list", dir}, 2, ""},
  };
  for (const auto& c : cases) {
    const auto r = RunCli(c.args);
    EXPECT_EQ(r.ExitCode, c.exit) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(r.Out, c.out) << c.args[1] << " " << c.args.back();
    // A case that expects nothing on standard output must explain itself on standard error. The
    // invalid segment case has its text on standard output, so standard error is not checked
    // there.
    if (*c.out == '\0') {
      EXPECT_FALSE(r.Err.empty());
    }
  }
}

TEST(QwkCli, RealPackets) {
  const fs::path hispa = test::FixturePath("qwk-real/HISPAMSX.QWK");
  // Checked before unpacking, so that a failed unzip below is not confused with an absent fixture.
  ASSERT_TRUE(fs::exists(hispa)) << hispa;
  TempDir dir;
  if (!test::UnzipPacket(hispa, dir / "HISPAMSX")) TOVRIK_MISSING_PEER("Info-ZIP unzip is not installed");
  const std::string packet = (dir / "HISPAMSX").string();

  const auto info = RunCli({"qwk", "info", packet});
  ASSERT_EQ(info.ExitCode, 0) << info.Err;
  // rfind with position 0 can match only at the start, so a result of 0 means the output begins
  // with this text.
  EXPECT_EQ(info.Out.rfind("BBS: HispaMSX BBS\nBBS ID: HISPAMSX\n0\tE-mail\t0\n1001\t", 0), 0u) << info.Out;
  EXPECT_NE(info.Out.find("\n4001\t"), std::string::npos);
  EXPECT_NE(info.Out.find("\t837\n"), std::string::npos);
  EXPECT_NE(info.Out.find("\n4016\t"), std::string::npos);  // listed, but no index file
  // Two lines for the board, then one for each of 72 conferences.
  EXPECT_EQ(std::count(info.Out.begin(), info.Out.end(), '\n'), 2 + 72);

  const auto show = RunCli({"qwk", "show", packet, "4001", "1"});
  ASSERT_EQ(show.ExitCode, 0) << show.Err;
  EXPECT_EQ(show.Out.rfind("Subj: He Must be Buggin'\nAttr: Public/Unread\nTo  : phigan\nFrom: Mortar\n"
                           "Date: Wed Dec 31 2025 01:46 PM\n" + Rule + "\n  Re: Re: Can't get anymore ret\n",
                           0),
            0u)
      << show.Out.substr(0, 400);

  // The full subject from HEADERS.DAT, and the text without the "Subject: " line
  // at its start, as the reader shows them.
  const auto full = RunCli({"qwk", "show", packet, "4001", "21"});
  ASSERT_EQ(full.ExitCode, 0) << full.Err;
  EXPECT_EQ(full.Out.rfind("Subj: Re: Favorite fast food items\nAttr: Public/Unread\nTo  : Nightfox\n"
                           "From: Accession\n",
                           0),
            0u)
      << full.Out.substr(0, 400);
  // The body must start directly under the rule, so neither the removed subject line nor a blank
  // line after it may remain.
  EXPECT_NE(full.Out.find(Rule + "\nHey Nightfox!\n"), std::string::npos) << full.Out.substr(0, 400);
  // The header label is "Subj: ", so this search cannot match it by accident.
  EXPECT_EQ(full.Out.find("Subject: "), std::string::npos);

  // A second board's software, with a body that has no line end at all.
  TempDir v3;
  // Asserted instead of skipped: the first packet was unpacked above, so unzip is known to be
  // installed.
  ASSERT_TRUE(test::UnzipPacket(test::FixturePath("qwk-real/vision3/TESTBBS.QWK"), v3.path()));
  const auto v3info = RunCli({"qwk", "info", v3.path().string()});
  // Conference 1 comes before 0, which shows that the list is not sorted by number.
  EXPECT_EQ(v3info.Out, "BBS: Another Fine ViSiON/3 BBS\nBBS ID: TESTBBS\n"
                        "1\tGeneral Discussion\t1\n0\tPrivate Mail\t0\n");
  const auto v3show = RunCli({"qwk", "show", v3.path().string(), "1", "1"});
  ASSERT_EQ(v3show.ExitCode, 0) << v3show.Err;
  // This subject has 30 characters, more than the 25 of the header's subject field, so the header
  // alone cannot supply it.
  EXPECT_EQ(v3show.Out.rfind("Subj: This is a very long subject!!!\nAttr: Public/Unread\nTo  : All\n"
                             "From: Felonius\nDate: Wed Jul 01 2026 02:44 AM\n" + Rule +
                                 "\nDid this long subject line come through?   ",
                             0),
            0u)
      << v3show.Out;
}

// Synthetic packets whose control files leave out the conference-number lines: they
// end early and are refused as a whole.
TEST(QwkCli, NonConformingControlFilesAreRefused) {
  for (const char* name : {"DEMO1.QWK", "MULTICNF.QWK"}) {
    const fs::path qwk = test::FixturePath(std::string("qwk-real/qwknet-synthetic/") + name);
    ASSERT_TRUE(fs::exists(qwk)) << qwk;
    // A new folder for each packet, so no file of the first can be read as part of the second.
    TempDir dir;
    if (!test::UnzipPacket(qwk, dir.path())) TOVRIK_MISSING_PEER("Info-ZIP unzip is not installed");
    const auto r = RunCli({"qwk", "info", dir.path().string()});
    EXPECT_EQ(r.ExitCode, 1) << name;
    // Not even the board's name may be printed before the error is found.
    EXPECT_EQ(r.Out, "") << name;
    EXPECT_NE(r.Err.find("The control file ends early"), std::string::npos) << name << ": " << r.Err;
  }
}

}  // namespace
}  // namespace tovrik
