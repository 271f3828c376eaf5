// Building a reply and appending it to the reply file.
#include <gtest/gtest.h>

#include <optional>

#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A header as a BBS wrote it, with every byte that a reply leaves alone marked.
QwkBlock Answered() {
  QwkBlock h;
  h.fill('?');
  h[0] = '-';
  // This number must come back as the reply's Reference, in place of the 77 set below, and From
  // must come back as To.
  PutFieldText("1234", h, QwkHeader::MessageNumber);
  PutFieldText("12-31-99", h, QwkHeader::Date);
  PutFieldText("23:59", h, QwkHeader::Time);
  PutFieldText("ME", h, QwkHeader::To);
  PutFieldText("Jos\x82 Writer", h, QwkHeader::From);
  PutFieldText("Old subject", h, QwkHeader::Subject);
  PutFieldText("SECRET", h, QwkHeader::Password);
  PutFieldText("77", h, QwkHeader::Reference);
  PutFieldText("9", h, QwkHeader::BlockCount);
  // Byte 122 and bytes 125 to 127 must survive into the reply; 123 and 124 hold a conference
  // number, 2211 hex, that the reply must overwrite.
  h[122] = 0xE1;
  h[123] = 0x11;
  h[124] = 0x22;
  h[125] = 'L';
  h[126] = 'N';
  h[127] = '*';
  return h;
}

ReplyFields Fields(const std::string& subject = "Re: Old subject") {
  ReplyFields f;
  f.Subject = subject;
  f.ConferenceNumber = "4001";
  f.UserHandle = "Quick Writer";
  f.Now = {2003, 1, 2, 4, 5, 6};
  return f;
}

std::string Field(const std::string& reply, QwkField f) { return reply.substr(f.Offset, f.Width); }

TEST(Reply, HeaderBlockFields) {
  const std::string r = BuildReply(Answered(), Fields(), "Hi");
  ASSERT_EQ(r.size(), 256u);
  EXPECT_EQ(r[0], ' ');
  EXPECT_EQ(Field(r, QwkHeader::MessageNumber), "4001   ");
  EXPECT_EQ(Field(r, QwkHeader::Date), "01-02-03");
  EXPECT_EQ(Field(r, QwkHeader::Time), "04:05");
  EXPECT_EQ(Field(r, QwkHeader::To), "Jos\x82 Writer" + std::string(14, ' '));  // as the answered From
  EXPECT_EQ(Field(r, QwkHeader::From), "Quick Writer" + std::string(13, ' '));
  EXPECT_EQ(Field(r, QwkHeader::Subject), "Re: Old subject" + std::string(10, ' '));
  EXPECT_EQ(Field(r, QwkHeader::Password), std::string(12, ' '));
  EXPECT_EQ(Field(r, QwkHeader::Reference), "1234    ");  // the answered message's number
  EXPECT_EQ(Field(r, QwkHeader::BlockCount), "2     ");
  EXPECT_EQ(static_cast<uint8_t>(r[122]), 0xE1);               // active flag kept
  // 4001 is 0FA1 hex, so A1 comes first and 0F second.
  EXPECT_EQ(static_cast<uint8_t>(r[123]), 4001 & 0xFF);        // conference, little-endian
  EXPECT_EQ(static_cast<uint8_t>(r[124]), 4001 >> 8);
  EXPECT_EQ(r.substr(125, 3), "LN*");                           // logical number, net tag kept

  const std::string none = BuildReply(Answered(), Fields(""), "Hi");
  EXPECT_EQ(Field(none, QwkHeader::Subject), "No Subject" + std::string(15, ' '));
}

TEST(Reply, TextBlocks) {
  // The count includes the header block: 300 bytes need 3 text blocks, 384 bytes, hence count 4
  // and 84 zeros. A length that fills its last block exactly gets no extra one, and no text gives
  // the header alone. The longest reply, 65535 bytes, fills 512 blocks but for one byte.
  struct Case {
    std::size_t length;
    const char* count;
    std::size_t zeros;  // at the end of the last block
  } cases[] = {
      {300, "4     ", 84}, {128, "2     ", 0}, {129, "3     ", 127}, {1, "2     ", 127},
      {0, "1     ", 0},    {MaxReplyLength, "513   ", 1},
  };
  for (const auto& c : cases) {
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    const std::string r = BuildReply(Answered(), Fields(), text);
    // Rounds up: 128 gives 255 / 128 = 1, 129 gives 256 / 128 = 2, and 0 gives 0.
    const std::size_t blocks = (c.length + 127) / 128;
    ASSERT_EQ(r.size(), (blocks + 1) * 128) << c.length;
    EXPECT_EQ(Field(r, QwkHeader::BlockCount), c.count) << c.length;
    EXPECT_EQ(r.substr(128, c.length), text) << c.length;
    EXPECT_EQ(r.substr(128 + c.length), std::string(c.zeros, '\0')) << c.length;
  }
}

TEST(Reply, RefusedWithoutBuildingAnything) {
  EXPECT_THROW(BuildReply(Answered(), Fields(), std::string(MaxReplyLength + 1, 'x')), EQwkError);
  // The conference number must be plain digits that fit the header's two bytes: a sign, a trailing
  // space and 65536, one past the largest value, are refused. The 65535 below is the largest
  // accepted.
  for (const char* conf : {"", "abc", "-1", "65536", "123456", "1 "}) {
    ReplyFields f = Fields();
    f.ConferenceNumber = conf;
    EXPECT_THROW(BuildReply(Answered(), f, "Hi"), EQwkError) << conf;
  }
  ReplyFields top = Fields();
  top.ConferenceNumber = "65535";
  const std::string r = BuildReply(Answered(), top, "Hi");
  EXPECT_EQ(r.substr(123, 2), "\xFF\xFF");
}

TEST(ReplyFile, CreatedWithTheBbsIdBlockThenAppended) {
  TempDir dir;
  const std::string one = BuildReply(Answered(), Fields(), std::string(300, 'a'));
  const std::string two = BuildReply(Answered(), Fields(), "short");

  const fs::path path = AppendReply(dir.path(), "MYBBS", one);
  EXPECT_EQ(path, dir / "MYBBS.MSG");
  // The second call finds the file and adds its reply alone; the ID block is written just once,
  // when the file is created.
  AppendReply(dir.path(), "MYBBS", two);
  EXPECT_EQ(ReadFile(path), "MYBBS" + std::string(123, ' ') + one + two);
}

TEST(ReplyFile, ExistingFileInAnyCaseIsContinuedAfterItsLastWholeBlock) {
  TempDir dir;
  const std::string before = std::string(128, 'B') + std::string(128, 'R');
  // The 4 extra bytes must be gone before the reply is added, so that it starts at byte 256;
  // behind them it would start at 260 and no longer lie on a block boundary.
  WriteFile(dir / "mybbs.msg", before + "torn");  // a partial block left at the end
  const std::string reply = BuildReply(Answered(), Fields(), "Hi");
  EXPECT_EQ(AppendReply(dir.path(), "MYBBS", reply), dir / "mybbs.msg");
  EXPECT_EQ(ReadFile(dir / "mybbs.msg"), before + reply);
  EXPECT_FALSE(fs::exists(dir / "MYBBS.MSG"));
}

TEST(ReplyFile, AWriteFailingHalfWayLeavesTheFileAsItWas) {
  const std::string reply = BuildReply(Answered(), Fields(), std::string(300, 'a'));  // 512 bytes
  const std::string blocks = std::string(128, 'B') + std::string(128, 'R');
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no reply file yet
    // With 128 + 300, the ID block and 300 of the reply's 512 bytes fit; with 256 + 200, the two
    // old blocks and 200 bytes of the reply do. Both stop the write inside the reply.
    unsigned long long limit;           // bytes the file may grow to
  } cases[] = {
      {"new file, not even its ID block fits", std::nullopt, 100},
      {"new file, the reply half written", std::nullopt, 128 + 300},
      {"two whole blocks", blocks, 256 + 200},
      {"a torn block at the end", blocks + "torn", 256 + 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.before) WriteFile(dir / "MYBBS.MSG", *c.before);
    std::string error;
    {
      // Held in a scope of its own, so that the limit is gone before the retry below must write
      // the whole reply.
      test::FileSizeLimit limit(c.limit);
      try {
        AppendReply(dir.path(), "MYBBS", reply);
      } catch (const EQwkError& e) {
        error = e.what();
      }
    }
    // Without an exception the error text stays empty and both searches fail, so a write that
    // wrongly succeeds is caught here.
    EXPECT_NE(error.find("Cannot write " + (dir / "MYBBS.MSG").string()), std::string::npos) << error;
    EXPECT_NE(error.find("the reply was not saved"), std::string::npos) << error;
    if (c.before) {
      // After a failure even the torn bytes must still be there, although a successful append
      // drops them.
      EXPECT_EQ(ReadFile(dir / "MYBBS.MSG"), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(dir / "MYBBS.MSG"));
    }
    // The same reply goes in whole once there is room.
    AppendReply(dir.path(), "MYBBS", reply);
    const std::string kept = c.before ? blocks : "MYBBS" + std::string(123, ' ');
    EXPECT_EQ(ReadFile(dir / "MYBBS.MSG"), kept + reply);
  }
}

TEST(ReplyFile, BbsIdNeverLeadsOutOfThePacketDirectory) {
  TempDir top;
  // The packet folder sits one level down, so a file written through .. would land in top, where
  // the listing at the end finds it.
  const fs::path packet = top / "PKT";
  fs::create_directory(packet);
  const std::string reply = BuildReply(Answered(), Fields(), "Hi");

  // The slash is dropped from the file name while the dots stay, which makes it one plain name
  // inside the folder.
  EXPECT_EQ(AppendReply(packet, "../EVIL", reply), packet / "..EVIL.MSG");
  EXPECT_EQ(ReadFile(packet / "..EVIL.MSG").substr(0, 7), "../EVIL");  // the ID block as read
  for (const char* id : {"", "..", "/", "\x01\x02"}) {
    EXPECT_THROW(AppendReply(packet, id, reply), EQwkError) << id;
  }
  // A link where the reply file would be is not followed.
  WriteFile(top / "outside", "keep");
  fs::create_symlink(top / "outside", packet / "LINKED.MSG");
  EXPECT_THROW(AppendReply(packet, "LINKED", reply), EQwkError);
  EXPECT_EQ(ReadFile(top / "outside"), "keep");

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(top.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"PKT", "outside"}));
}

}  // namespace
}  // namespace tovrik
