// The message file: locating a header from an index entry and reading the text.
#include <gtest/gtest.h>

#include "qwk/PacketBuilder.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkMessage.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestMessage;
using test::TestPacket;

TestMessage Message(const std::string& subject, int lines) {
  TestMessage m;
  m.Subject = subject;
  for (int i = 1; i <= lines; ++i) m.Lines.push_back("Line " + std::to_string(i) + " of " + subject);
  return m;
}

// Block 1 title; "short" at 2 (count 2: one text block); "long" at 4 with 9 text
// blocks (4..13); "tiny" at 14 with no text at all.
struct Fixture {
  TempDir dir;
  std::vector<std::vector<int>> blocks;
  Fixture() {
    TestPacket p;
    p.MessagesName = "messages.dat";
    p.Conferences = {{"1", "General", {Message("short", 2), Message("long", 70), Message("tiny", 0)}}};
    blocks = p.Write(dir.path());
  }
};

TEST(MessageFile, HeaderSearchFromTheIndexEntry) {
  Fixture f;
  ASSERT_EQ(f.blocks[0], (std::vector<int>{2, 4, 14}));
  TMessageFile file(f.dir.path());
  EXPECT_EQ(file.BlockCount(), 14);

  struct Case {
    int64_t entry;
    bool found;
    int64_t header;  // the block read last
    int32_t count;
  } cases[] = {
      {2, true, 2, 2},     {4, true, 4, 10},   {14, true, 14, 1},
      {3, true, 2, 2},     // a text block: the header before it
      {9, true, 4, 10},    // five blocks into the long message: the sixth try finds it
      {10, false, 5, 0},   // six text blocks in a row: given up
      {1, false, 1, 0},    // the title block is no header, and nothing lies below it
      {0, false, 1, 0},    // 0 is taken as 1
  };
  for (const auto& c : cases) {
    const MessageLocation m = LocateMessage(file, c.entry);
    EXPECT_EQ(m.Found, c.found) << c.entry;
    EXPECT_EQ(m.HeaderBlock, c.header) << c.entry;
    EXPECT_EQ(m.BlockCount, c.count) << c.entry;
  }
  EXPECT_EQ(FieldText(LocateMessage(file, 3).Header, QwkHeader::Subject), "short" + std::string(20, ' '));
}

TEST(MessageFile, TextOfTheLocatedMessage) {
  Fixture f;
  TMessageFile file(f.dir.path());
  const std::string text = ReadMessageText(file, LocateMessage(file, 2));
  ASSERT_EQ(text.size(), 128u);
  const std::string body = "Line 1 of short\xE3Line 2 of short\xE3";
  EXPECT_EQ(text, body + std::string(128 - body.size(), ' '));  // the fill belongs to the text
  EXPECT_EQ(ReadMessageText(file, LocateMessage(file, 14)), "");
  EXPECT_EQ(ReadMessageText(file, LocateMessage(file, 6)).size(), 9u * 128);
}

// Damaged message files: counts and offsets from the packet are never trusted.
TEST(MessageFile, DamageFailsCleanly) {
  TempDir dir;
  TestPacket p;
  TestMessage bigCount = Message("big", 1);
  bigCount.CountText = "999999";
  p.Conferences = {{"1", "General", {Message("ok", 1), bigCount}}};
  p.Write(dir.path());  // ok at 2..3, big at 4..5
  TMessageFile file(dir.path());

  EXPECT_THROW(LocateMessage(file, 6), EQwkError);            // beyond the end
  EXPECT_THROW(LocateMessage(file, -3), EQwkError);           // a negative index entry
  EXPECT_THROW(LocateMessage(file, INT32_MAX), EQwkError);
  EXPECT_THROW(file.ReadBlock(0), EQwkError);
  const MessageLocation big = LocateMessage(file, 4);
  ASSERT_TRUE(big.Found);
  EXPECT_THROW(ReadMessageText(file, big), EQwkError);        // count larger than the file

  // Cut the file inside the last text block: that block is no longer whole.
  fs::resize_file(dir / "MESSAGES.DAT", 3 * 128 - 10);
  TMessageFile cut(dir.path());
  EXPECT_EQ(cut.BlockCount(), 2);
  EXPECT_TRUE(cut.HasShortFinalBlock());
  const MessageLocation ok = LocateMessage(cut, 2);
  ASSERT_TRUE(ok.Found);
  EXPECT_THROW(ReadMessageText(cut, ok), EQwkError);
  EXPECT_THROW(LocateMessage(cut, 3), EQwkError);

  fs::remove(dir / "MESSAGES.DAT");
  EXPECT_THROW(TMessageFile{dir.path()}, EQwkError);
}

TEST(MessageFile, HeaderTextsForTheReader) {
  Fixture f;
  TMessageFile file(f.dir.path());
  QwkBlock h = LocateMessage(file, 2).Header;
  h[0] = '*';
  PutFieldText("  Jane Roe", h, QwkHeader::From);
  const MessageHeaderText t = DescribeHeader(h);
  EXPECT_EQ(t.Subject, "short");
  EXPECT_EQ(t.Attr, "Private/Read/Other");
  EXPECT_EQ(t.To, "ALL");
  EXPECT_EQ(t.From, "Jane Roe");
  EXPECT_EQ(t.Date, "Fri Dec 31 1999 11:59 PM");
}

TEST(MessageFile, RealPacketHeaders) {
  const fs::path qwk = test::FixturePath("qwk-real/HISPAMSX.QWK");
  ASSERT_TRUE(fs::exists(qwk)) << qwk;
  TempDir dir;
  if (!test::UnzipPacket(qwk, dir.path())) TOVRIK_MISSING_PEER("Info-ZIP unzip is not installed");

  const auto ndx = FindNdxFile(dir.path(), "4001");
  ASSERT_TRUE(ndx);
  const NdxContents index = ReadNdxFile(*ndx, "4001");
  ASSERT_EQ(index.Records.size(), 837u);
  TMessageFile file(dir.path());
  EXPECT_EQ(file.BlockCount(), 16434);
  EXPECT_FALSE(file.HasShortFinalBlock());
  // Every indexed message of the packet has its header exactly where the index says.
  for (const IndexRec& entry : index.Records) {
    const MessageLocation m = LocateMessage(file, entry.BlockNumber);
    ASSERT_TRUE(m.Found) << entry.BlockNumber;
    ASSERT_EQ(m.HeaderBlock, entry.BlockNumber);
    ASSERT_NO_THROW(ReadMessageText(file, m));
    ASSERT_NO_THROW(DescribeHeader(m.Header)) << FieldText(m.Header, QwkHeader::Date);
  }
  const MessageHeaderText first = DescribeHeader(LocateMessage(file, index.Records[0].BlockNumber).Header);
  EXPECT_EQ(first.Subject, "He Must be Buggin'");
  EXPECT_EQ(first.From, "Mortar");
  EXPECT_EQ(first.To, "phigan");
  EXPECT_EQ(first.Date, "Wed Dec 31 2025 01:46 PM");
}

}  // namespace
}  // namespace tovrik
