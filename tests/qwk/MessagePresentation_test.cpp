// How messages of today's packets are shown: UTF-8 text with LF line ends
// through the terminal's UTF-8 path, flowed paragraphs reflowed, the writer's
// time and offset on the Date line, and the packet's kludge lines left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qwk/MessagePresentation.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketBuilder.h"
#include "qwk/ReaderFakes.h"
#include "qwk/ReplyPacket.h"
#include "qwk/VoteReply.h"
#include "support/TestSupport.h"
#include "terminal/TerminalRender.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TestMessage;
using test::TestPacket;

// HEADERS.DAT's section name of a header block.
std::string Section(int headerBlock) {
  char name[24];
  std::snprintf(name, sizeof name, "[%x]\n", (headerBlock - 1) * 128);
  return name;
}

struct TReaderOnPacket {
  test::TFakeHost host;
  test::TRecordingTerminal term;
  TMessageReader reader{host, term};
  std::vector<std::vector<int>> blocks;

  TReaderOnPacket() { host.Reader = &reader; }
  fs::path Dir() const { return host.Work / "TESTBBS"; }
  void Load(const TestPacket& p) {
    blocks = p.Write(Dir());
    std::string error;
    ASSERT_TRUE(ReadControlFile(host.Work.path(), "TESTBBS", reader.ControlInfo, error)) << error;
    reader.PacketLoaded = true;
    host.SetGridCell(0, 1, p.Conferences[0].Number);
    host.SetGridCell(1, 1, p.Conferences[0].Name);
    host.SetGridRowCount(2);
    host.Selected = 1;
  }
  // The screen the reader's bytes give, as the window's terminal reads them (the
  // program's own text).
  void Show(TScreenRenderer& screen) const { screen.Emulator().ConsumeBlock(term.Bytes, csWriteChar); }
  // Unpacks the real packet and opens the conference; why not, when a tool or the
  // fixture is missing.
  std::string OpenRealConference(const std::string& name, const std::string& conference) {
    const fs::path packet = test::FixturePath("qwk-real/" + name + ".QWK");
    if (!fs::exists(packet)) return "qwk-real fixtures are not present";
    if (!test::UnzipPacket(packet, host.Work / name)) return "Info-ZIP unzip is not installed";
    std::string error;
    EXPECT_TRUE(ReadControlFile(host.Work.path(), name, reader.ControlInfo, error)) << error;
    reader.PacketLoaded = true;
    SelectConference(conference);
    EXPECT_TRUE(reader.OpenConference());
    return {};
  }
  // The grid's row of a conference: the rows list the control file's conferences
  // last first.
  void SelectConference(const std::string& number) {
    const auto& list = reader.ControlInfo.Conferences;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].Number == number) host.Selected = static_cast<int>(list.size() - i);
  }
};

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    rows.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

TEST(MessagePresentation, Utf8MessagesShowTheirCharactersInTheCells) {
  TestMessage m;
  m.Subject = "Gr\xC3\xBC\xC3\x9F" "e";  // the field as a board cuts it
  m.LineEnd = '\n';
  m.Lines = {"Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen",        // Latin
             "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",  // Привет
             "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",  // Καλημέρα
             "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C",      // 你好，世界
             "caf\xC3\xA9 \xE3\x81\x82"};  // an E3 byte inside a character is no line end
  TestPacket p;
  p.Conferences = {{"1", "General", {m}}};
  TReaderOnPacket f;
  f.Load(p);
  test::WriteFile(f.Dir() / "HEADERS.DAT",
                  Section(f.blocks[0][0]) + "Utf8 = true\nSubject: Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen \xE2\x80\x94 \xE4\xBD\xA0\xE5\xA5\xBD\n"
                  "WhenWritten:  20251231134600-0600  4168\n");
  ASSERT_TRUE(f.reader.OpenConference());
  TScreenRenderer screen;
  f.Show(screen);
  const std::vector<std::string> rows = Rows(screen.Text());
  EXPECT_EQ(rows[0], "Subj: Grüße aus München — 你好");
  EXPECT_EQ(rows[3], "Date: Wed Dec 31 2025 01:46 PM -0600");
  EXPECT_EQ(rows[5], "Grüße aus München");
  EXPECT_EQ(rows[6], "Привет");
  EXPECT_EQ(rows[7], "Καλημέρα");
  EXPECT_EQ(rows[8], "你好，世界");
  EXPECT_EQ(rows[9], "café あ");
  // The cells hold the code points, a wide character over two.
  const TTerminalBuffer& b = screen.Emulator().Buffer();
  ASSERT_EQ(b.CharSize(), 4);
  EXPECT_EQ(b.CharPlane().Item(b.SVRowCount() - b.RowCount() + 8, 0), 0x4F60u);  // 你
  EXPECT_EQ(b.CharPlane().Item(b.SVRowCount() - b.RowCount() + 8, 1), kWideCharTail);
  EXPECT_EQ(b.CharPlane().Item(b.SVRowCount() - b.RowCount() + 6, 0), 0x041Fu);  // П
  // The prompt after it is read as code page 437 again.
  EXPECT_FALSE(screen.Emulator().Utf8());
  EXPECT_NE(rows[39].find("[1] General"), std::string::npos);
}

TEST(MessagePresentation, FlowedParagraphsKludgesAndTheWritersZone) {
  // A code page 437 message with the packet's kludge lines at its top and an
  // "@TZ:" zone, paragraphs that end lines with a blank, and quoted lines.
  TestMessage m;
  m.Date = "12-31-25";
  m.Time = "21:24";
  m.Lines = {"@MSGID: <1.general@bbs>", "@TZ: 412c", "@REPLY: <0.general@bbs>", "@VIA: somewhere",
             "This paragraph goes ", "on over ", "three lines.", "> A quoted line ", "> is never joined ",
             "XY> nor this ", "one.", "", "-- ", "signature"};
  TestPacket p;
  p.Conferences = {{"1", "General", {m}}};
  TReaderOnPacket f;
  f.Load(p);
  test::WriteFile(f.Dir() / "HEADERS.DAT", Section(f.blocks[0][0]) + "Format = flowed\n");
  ASSERT_TRUE(f.reader.OpenConference());
  TScreenRenderer screen;
  f.Show(screen);
  const std::vector<std::string> rows = Rows(screen.Text());
  EXPECT_EQ(rows[3], "Date: Wed Dec 31 2025 09:24 PM -0500");  // the zone of "@TZ: 412c"
  EXPECT_EQ(rows[5], "This paragraph goes on over three lines.");
  EXPECT_EQ(rows[6], "> A quoted line");
  EXPECT_EQ(rows[7], "> is never joined");
  EXPECT_EQ(rows[8], "XY> nor this");
  EXPECT_EQ(rows[9], "one.");
  EXPECT_EQ(rows[10], "");
  EXPECT_EQ(rows[11], "--");  // the signature separator takes nothing after it
  EXPECT_EQ(rows[12], "signature");
  EXPECT_EQ(f.term.Bytes.find("@MSGID"), std::string::npos);
  EXPECT_EQ(f.term.Bytes.find("\x1b%G"), std::string::npos);  // no UTF-8 for code page 437 text
}

TEST(MessagePresentation, ZoneCodes) {
  struct {
    uint16_t code;
    int offset;
  } cases[] = {{0x412C, -300}, {0x41E0, -480}, {0x103C, 60}, {0xFE20, -480}, {0x0000, 0}, {0xC12C, -240}};
  for (const auto& c : cases) EXPECT_EQ(ZoneCodeOffset(c.code), c.offset) << std::hex << c.code;
  EXPECT_EQ(ZoneCodeOffset(0x0FFF), std::nullopt);

  // A writer's time that names no day gives way to the header's date.
  QwkBlock header{};
  header.fill(' ');
  std::memcpy(header.data() + QwkHeader::Date.Offset, "12-31-25", 8);
  std::memcpy(header.data() + QwkHeader::Time.Offset, "13:46", 5);
  TFullHeader full;
  full.When = ParseWhenWritten("20250231134600-0600");
  ASSERT_TRUE(full.When);
  EXPECT_EQ(MessageDateText(header, full, {}), "Wed Dec 31 2025 01:46 PM");
  full.When = ParseWhenWritten("20251231134600-0600");
  EXPECT_EQ(MessageDateText(header, full, {}), "Wed Dec 31 2025 01:46 PM -0600");
  EXPECT_TRUE(IsQuotedLine("> x") && IsQuotedLine(" M> x") && IsQuotedLine("-> -> x") && IsQuotedLine(">>"));
  EXPECT_FALSE(IsQuotedLine("a -> b") || IsQuotedLine("ABC> x") || IsQuotedLine("x>y"));
}

// The real packet: flowed paragraphs reflowed to the screen, the writers' zones.
TEST(MessagePresentation, RealPacketFlowedAndZones) {
  const fs::path hispa = test::FixturePath("qwk-real/HISPAMSX.QWK");
  if (!fs::exists(hispa)) GTEST_SKIP() << "qwk-real fixtures are not present";
  test::TempDir dir;
  if (!test::UnzipPacket(hispa, dir / "HISPAMSX")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  const fs::path packet = dir / "HISPAMSX";
  const THeadersFile headers = THeadersFile::Load(packet);
  TMessageFile messages(packet);
  const NdxContents index = ReadNdxFile(*FindNdxFile(packet, "4001"), "4001");
  auto show = [&](std::size_t n, TFullHeader& full, std::string& text) {
    const MessageLocation m = LocateMessage(messages, index.Records.at(n - 1).BlockNumber);
    text = ReadMessageText(messages, m);
    full = FullHeader(m.Header, text, headers.Find(m.HeaderBlock));
    return m;
  };
  TFullHeader full;
  std::string text;
  const MessageLocation seventh = show(7, full, text);
  ASSERT_TRUE(full.Flowed);
  EXPECT_EQ(MessageDateText(seventh.Header, full, {}), "Wed Dec 31 2025 05:19 PM -0600");
  const std::string_view body = std::string_view(text).substr(full.TextStart);
  // "... was trying " ended a line of the packet; reflowed, the sentence runs on.
  bool joined = false;
  for (const std::string& line : MessageLines(body, full))
    joined |= line.find("was trying the steak nuggets at Arbys") != std::string::npos;
  EXPECT_TRUE(joined);
  for (const std::string& row : MessageBodyRows(body, full)) EXPECT_LE(TextColumns(row), kReaderColumns) << row;

  const MessageLocation first = show(1, full, text);
  EXPECT_EQ(MessageDateText(first.Header, full, {}), "Wed Dec 31 2025 01:46 PM -0600");
}

}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

// A packet of a board that writes UTF-8 messages: "qwk show" prints them as they
// are and the code page 437 ones converted, without the "@MSGID:" lines.
TEST(MessagePresentation, ShowPrintsUtf8ForTheTerminal) {
  const fs::path rich = test::FixturePath("qwk-real/sbbstest/SBBSTEST-RICH.QWK");
  if (!fs::exists(rich)) GTEST_SKIP() << "qwk-real fixtures are not present";
  test::TempDir dir;
  if (!test::UnzipPacket(rich, dir / "RICH")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  const std::string packet = (dir / "RICH").string();
  const auto utf8 = test::RunCli({"qwk", "show", packet, "1002", "1"});
  ASSERT_EQ(utf8.ExitCode, 0) << utf8.Err;
  EXPECT_NE(utf8.Out.find("\nUTF-8 text: Grüße aus Köln, naïve café, — em dash, 日本語 (Japanese), ☺ smiley, € euro.\n"
                          "Box: ┌─┐\n"),
            std::string::npos)
      << utf8.Out;
  const auto longSubject = test::RunCli({"qwk", "show", packet, "1001", "2"});
  EXPECT_EQ(longSubject.Out.rfind("Subj: This subject line is deliberately longer than twenty-five characters\n", 0),
            0u);
  EXPECT_NE(longSubject.Out.find(HeaderRule + "\nThe subject of this message"), std::string::npos);
  EXPECT_EQ(longSubject.Out.find("@MSGID"), std::string::npos);
}

}  // namespace
}  // namespace tovrik

namespace tovrik {
namespace {

TEST(Voting, PollsBallotsClosuresAndUpDownVotes) {
  const TVotingFile voting = TVotingFile::Parse(
      "[a00]\r\n[poll:<p1@bbs>]\r\nUtf8 = false\r\nMaxVotes = 2\r\nResults = 1\r\nComment0 = Pick two\r\n"
      "PollAnswer0 = Red\r\nPollAnswer1 = Green\r\nPollAnswer2 = Blue\r\nSubject: Colours?\r\n"
      "WhenWritten:  20251231165716-0500  412c\r\nSender: Ann\r\nConference: 7\r\n\r\n"
      "[b00]\n[vote:<v1@bbs>]\nVotes = 0x5\nIn-Reply-To: <p1@bbs>\n"           // Red and Blue
      "[b80]\n[vote:<v2@bbs>]\nVotes = 0x4\nIn-Reply-To: <p1@bbs>\n"           // Blue
      "[c00]\n[vote:<v3@bbs>]\nVotes = 0x1\nIn-Reply-To: <other@bbs>\n"        // another poll's
      "[c80]\n[vote:<v4@bbs>]\nUpVote = true\nIn-Reply-To: <m1@bbs>\n"
      "[d00]\n[vote:<v5@bbs>]\nUpVote = true\nIn-Reply-To: <m1@bbs>\n"
      "[d80]\n[vote:<v6@bbs>]\nDownVote = true\nIn-Reply-To: <m1@bbs>\n"
      "[e00]\n[close:<c1@bbs>]\nIn-Reply-To: <p1@bbs>\n"
      "[f00]\n[poll:<p2@bbs>]\nPollAnswer0 = Yes\nPollAnswer1 = No\nComment99 = ignored\nVotes = 0xZZ\n");
  ASSERT_EQ(voting.Polls().size(), 2u);
  const TPoll* poll = voting.PollAt(0xa00 / 128 + 1);
  ASSERT_NE(poll, nullptr);
  EXPECT_EQ(poll->Subject, "Colours?");
  EXPECT_EQ(poll->MaxVotes, 2);
  EXPECT_EQ(poll->Tally, (std::vector<int>{1, 0, 2}));
  EXPECT_TRUE(poll->Closed);
  EXPECT_EQ(PollTallyText(*poll), "Closed. Red: 1, Green: 0, Blue: 2");
  EXPECT_EQ(PollLines(*poll), (std::vector<std::string>{"Pick two", "", "1. Red  (1)", "2. Green  (0)",
                                                         "3. Blue  (2)", "", "Up to 2 answers.",
                                                         "Closed. Red: 1, Green: 0, Blue: 2"}));
  EXPECT_EQ(PollTallyText(voting.Polls()[1]), "Yes: 0, No: 0");
  EXPECT_EQ(voting.PollAt(0xb00 / 128 + 1), nullptr);  // a ballot's header
  EXPECT_EQ(UpDownText(voting.VotesFor("<m1@bbs>")), "+2 -1");
  EXPECT_EQ(UpDownText(voting.VotesFor("<m2@bbs>")), "");

  // A poll is shown after the message before it in the message file.
  const std::vector<IndexRec> index{{}, {10, "7"}, {30, "7"}};
  TFullHeader first, second;
  AddVotingInfo(first, voting, 10, nullptr, index, 1);
  ASSERT_EQ(first.Polls.size(), 1u);
  EXPECT_EQ(first.Polls[0], poll);
  AddVotingInfo(second, voting, 30, nullptr, index, 2);
  EXPECT_TRUE(second.Polls.empty());
  const std::vector<std::string> rows = MessageBodyRows("Hello", first);
  EXPECT_EQ(rows, (std::vector<std::string>{"Hello", "", "Poll: Colours?", "Pick two", "", "1. Red  (1)",
                                            "2. Green  (0)", "3. Blue  (2)", "", "Up to 2 answers.",
                                            "Closed. Red: 1, Green: 0, Blue: 2"}));
  TFullHeader other;
  AddVotingInfo(other, voting, 10, nullptr, {{}, {10, "8"}}, 1);  // another conference's
  EXPECT_TRUE(other.Polls.empty());
}

// The real packet's polls, shown in the reader among the conference's messages
// with their tallies, and a message's up votes.
TEST(Voting, RealPacketPollsInTheReader) {
  TReaderOnPacket f;
  if (const std::string skip = f.OpenRealConference("HISPAMSX", "4001"); !skip.empty()) GTEST_SKIP() << skip;
  if (HasFailure()) return;
  EXPECT_EQ(f.reader.MessageCount, 837);  // polls are in no index

  auto show = [&f](int32_t block) {
    f.term.Clear();
    f.reader.DisplayMessage(block);
    TScreenRenderer screen;
    f.Show(screen);
    return Rows(screen.Text());
  };
  // Shown after the message before each poll, in the order of the message file.
  const int32_t newYear = 0x2580 / 128 + 1, christmas = 0x30c80 / 128 + 1;
  int polls = 0;
  for (std::size_t i = 1; i < f.reader.MessageIndex.size(); ++i) {
    f.reader.CurrentMessage = static_cast<uint16_t>(i);
    const int32_t block = f.reader.MessageIndex[i].BlockNumber;
    const int32_t next = i + 1 < f.reader.MessageIndex.size() ? f.reader.MessageIndex[i + 1].BlockNumber : INT32_MAX;
    if (!(block < newYear && newYear < next) && !(block < christmas && christmas < next)) continue;
    f.term.Clear();
    f.reader.DisplayMessage(block);
    const std::string bytes = f.term.Bytes;
    if (block < newYear && newYear < next) {
      EXPECT_NE(bytes.find("Poll: Are you or did you drink New Year's Eve\r\n1. Yes  (8)\r\n2. No  (14)\r\n\r\n"
                           "Yes: 8, No: 14"),
                std::string::npos);
      ++polls;
    }
    if (block < christmas && christmas < next) {
      EXPECT_NE(bytes.find("Poll: Have you taken down your Christmas decorations yet?\r\n1. yes  (6)\r\n2. no  (4)"),
                std::string::npos);
      ++polls;
    }
  }
  EXPECT_EQ(polls, 2);

  // A poll's own header shows the poll: its question, answers and tally.
  std::vector<std::string> rows = show(newYear);
  EXPECT_EQ(rows[0], "Subj: Are you or did you drink New Year's Eve");
  EXPECT_EQ(rows[3], "Date: Wed Dec 31 2025 04:57 PM -0500");
  EXPECT_EQ(rows[5], "1. Yes  (8)");
  EXPECT_EQ(rows[6], "2. No  (14)");
  EXPECT_EQ(rows[8], "Yes: 8, No: 14");

  // Up votes on the messages they are for.
  int voted = 0;
  for (std::size_t i = 1; i < f.reader.MessageIndex.size() && voted == 0; ++i) {
    f.reader.CurrentMessage = static_cast<uint16_t>(i);
    rows = show(f.reader.MessageIndex[i].BlockNumber);
    voted += rows[5].starts_with("Votes: +");
  }
  EXPECT_EQ(voted, 1);
}

// "V" at the prompt: an answer for the poll shown after the message, up or down
// on a message; the votes go into the reply file.
TEST(Voting, TheVKeyCastsVotes) {
  TReaderOnPacket f;
  if (const std::string skip = f.OpenRealConference("HISPAMSX", "4001"); !skip.empty()) GTEST_SKIP() << skip;
  if (HasFailure()) return;
  auto keys = [&f](const std::string& k) {
    for (char c : k) f.reader.LocalServerInput(std::string(1, c));
  };
  // The message before the New Year's Eve poll (block 76).
  std::size_t before = 0;
  for (std::size_t i = 1; i < f.reader.MessageIndex.size(); ++i)
    if (f.reader.MessageIndex[i].BlockNumber < 76) before = i;
  ASSERT_GT(before, 0u);
  keys(std::to_string(before) + "\r");
  f.term.Clear();
  keys("V");
  EXPECT_NE(f.term.Bytes.find("Vote: answer 1-2, Enter: "), std::string::npos);
  keys("3\b2\r");
  EXPECT_NE(f.term.Bytes.find("Vote saved."), std::string::npos);
  keys("1\r");  // the first message
  keys("V+\r");
  keys("V\x1b");  // cancelled
  keys("V-x\r");  // "x" is no vote key; down
  const std::string votes = test::ReadFile(f.host.Work / "HISPAMSX" / kReplyVotesFile);
  EXPECT_NE(votes.find("Votes = 0x2\r\nIn-Reply-To: <69559C3C.5533.dove-general@toolazy.synchro.net>\r\n"),
            std::string::npos) << votes;
  EXPECT_NE(votes.find("UpVote = true\r\n"), std::string::npos);
  EXPECT_NE(votes.find("DownVote = true\r\n"), std::string::npos);
  EXPECT_EQ(CountReplies(*FindPacketFile(f.host.Work / "HISPAMSX", "HISPAMSX.MSG")), 3);

  // Two answers on a poll that takes one: refused, nothing written.
  keys(std::to_string(before) + "\r");
  f.term.Clear();
  keys("V1 2\r");
  EXPECT_NE(f.term.Bytes.find("The poll takes at most 1 answer"), std::string::npos) << f.term.Bytes;
  EXPECT_EQ(CountReplies(*FindPacketFile(f.host.Work / "HISPAMSX", "HISPAMSX.MSG")), 3);
}

}  // namespace
}  // namespace tovrik
