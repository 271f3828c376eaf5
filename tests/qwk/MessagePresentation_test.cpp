// How messages of today's packets are shown: UTF-8 text with LF line ends
// through the terminal's UTF-8 path, flowed paragraphs reflowed, the writer's
// time and offset on the Date line, and the packet's kludge lines left out.
#include <gtest/gtest.h>

#include <cstdio>

#include "qwk/MessagePresentation.h"
#include "qwk/MessageReader.h"
#include "qwk/PacketBuilder.h"
#include "qwk/ReaderFakes.h"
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
