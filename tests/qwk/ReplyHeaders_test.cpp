// The full values of replies: kept in the reply file's sidecar, packed into the
// reply packet as HEADERS.DAT (read back here by Python's zipfile and
// configparser), and as "To: "/"Subject: " lines for a door that reads them.
#include <gtest/gtest.h>

#include "qwk/PacketBuilder.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "qwk/ReplyHeaders.h"
#include "qwk/ReplyPacket.h"
#include "qwk/uMsgEditor.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::TestMessage;
using test::TestPacket;
using test::WriteFile;

const std::string kLongTo = "Bartholomew Fitzgerald-Montgomery Junior";                        // 40
const std::string kLongSubject = "Re: The long road to the lake, the boats, and who brings food";  // 61

TEST(WhenWritten, OffsetAndZoneCodeAsBoardsWriteThem) {
  struct Case {
    int Offset;
    const char* Text;
  } cases[] = {{-480, "20270104140506-0800  fe20"},
               {60, "20270104140506+0100  003c"},
               {0, "20270104140506+0000  0000"},
               {330, "20270104140506+0530  014a"},
               {-570, "20270104140506-0930  fdc6"}};
  for (const Case& c : cases) {
    TWhenWritten w{2027, 1, 4, 14, 5, 6, c.Offset, static_cast<uint16_t>(c.Offset)};
    EXPECT_EQ(FormatWhenWritten(w), c.Text);
    const auto back = ParseWhenWritten(c.Text);
    ASSERT_TRUE(back) << c.Text;
    EXPECT_EQ(back->OffsetMinutes, c.Offset);
    EXPECT_EQ(back->ZoneCode, static_cast<uint16_t>(c.Offset));
    EXPECT_EQ(back->Second, 6);
  }
}

// A packet whose message 1 of conference 3 has a 40-character writer, given whole
// with its Message-ID in the packet's HEADERS.DAT.
struct Answering : ::testing::Test {
  TempDir dir;
  fs::path Packet() const { return dir / "PKT"; }
  fs::path Msg() const { return Packet() / "LAKE.MSG"; }
  QwkBlock answered{};

  void SetUp() override {
    TestMessage m;
    m.Number = "77";
    m.From = kLongTo;
    m.Subject = "The long road to the lake, the boats, and who brings food";
    m.Lines = {"Who comes?"};
    TestPacket p;
    p.BBSID = "LAKE";
    p.Conferences = {{"3", "Chat", {m}}, {"12", "Other"}};
    p.Write(Packet());
    WriteFile(Packet() / "HEADERS.DAT", "[80]\r\nSender: " + kLongTo + "\r\nMessage-ID: <77.chat@lake>\r\n");
    const std::string messages = ReadFile(Packet() / "MESSAGES.DAT");
    std::copy_n(messages.begin() + 128, 128, answered.begin());
  }

  // A reply written before replies kept their full values: no sidecar section.
  void OldReply() {
    ReplyFields fields;
    fields.Subject = "Earlier";
    fields.ConferenceNumber = "3";
    fields.UserHandle = "Writer";
    fields.Now = {2024, 3, 5, 7, 8, 0};
    AppendReply(Packet(), "LAKE", BuildReply(answered, fields, "old\xE3"));
  }

  TSavedReply NewReply(const std::string& conf, const std::string& to, const std::string& subject) {
    TReplyRequest r;
    r.PacketDir = Packet();
    r.BbsId = "LAKE";
    r.Answered = answered;
    r.ConferenceNumber = conf;
    r.UserHandle = "Writer";
    r.Subject = subject;
    r.To = to;
    if (conf == "3") r.InReplyTo = "<77.chat@lake>";
    r.Text = "Me.\r\nAnd the dog.";
    r.Now = {2027, 1, 4, 14, 5, 6};
    r.UtcOffsetMinutes = 60;
    return SaveReply(r);
  }
};

// What Python makes of a reply packet: the header offsets it walks in BBSID.MSG,
// the sections of HEADERS.DAT, then per section its header's conference field,
// Conference, To, Subject, In-Reply-To, WhenWritten and the first line of text.
std::vector<std::string> PythonReads(const fs::path& rep, const std::string& msgName) {
  static const char* const kScript = R"(
import sys, zipfile, configparser
z = zipfile.ZipFile(sys.argv[1])
msg = z.read(sys.argv[2])
cp = configparser.ConfigParser(interpolation=None, delimiters=(':',), strict=True)
cp.read_string(z.read('HEADERS.DAT').decode('cp437'))
offsets, at = [], 128
while at + 128 <= len(msg):
    n = int(msg[at + 116:at + 122].decode().strip() or 0)
    if n <= 0: break
    offsets.append(at); at += n * 128
print('headers', ' '.join('%x' % o for o in offsets))
print('sections', ' '.join(cp.sections()))
for s in cp.sections():
    o = int(s, 16); h = msg[o:o + 128]; n = int(h[116:122].decode().strip())
    first = msg[o + 128:o + 128 * n].split(b'\xe3')[0].decode('cp437')
    v = cp[s]
    print('|'.join([s, h[1:8].decode().strip(), v['Conference'], v['To'], v['Subject'],
                    v.get('In-Reply-To', '-'), v['WhenWritten'][:25], first]))
)";
  const auto r = test::Run({"python3", "-c", kScript, rep.string(), msgName});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < r.Out.size();) {
    const std::size_t end = r.Out.find('\n', start);
    lines.push_back(r.Out.substr(start, end - start));
    start = end == std::string::npos ? r.Out.size() : end + 1;
  }
  return lines;
}

TEST_F(Answering, PackedHeadersDatHoldsTheWholeValuesOfEveryReply) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  OldReply();
  NewReply("3", kLongTo, kLongSubject);
  NewReply("12", "Ann", "Short");
  // The sidecar keeps the values the fields cut, at the reply's offset.
  const auto sidecar = LoadSidecar(Msg());
  ASSERT_EQ(sidecar.size(), 2u);
  EXPECT_EQ(sidecar[0].Offset, 0x180u);
  EXPECT_EQ(sidecar[0].Values.To, kLongTo);
  EXPECT_EQ(sidecar[0].Values.Subject, kLongSubject);
  const std::string msg = ReadFile(Msg());
  EXPECT_EQ(msg.substr(0x180 + 21, 25), kLongTo.substr(0, 25)) << "the field takes the first 25";
  EXPECT_EQ(msg.substr(0x180 + 71, 25), kLongSubject.substr(0, 25));

  // A door that does not read "To:"/"Subject:" lines: BBSID.MSG goes as it is.
  fs::create_directories(dir / "plain");
  const auto plain = PackReplies(Packet(), "LAKE", dir / "plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Replies, 3);
  const std::string whenOld = "20240305070800";
  auto lines = PythonReads(plain->Packet, "LAKE.MSG");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "headers 80 180 280");
  EXPECT_EQ(lines[1], "sections 80 180 280");
  // The old reply's values from its fields, its time taken as local time.
  EXPECT_TRUE(lines[2].starts_with("80|3|3|" + kLongTo.substr(0, 25) + "|Earlier|-|" + whenOld)) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("|old")) << lines[2];
  EXPECT_EQ(lines[3], "180|3|3|" + kLongTo + "|" + kLongSubject + "|<77.chat@lake>|20270104140506+0100  003c|Me.");
  EXPECT_EQ(lines[4], "280|12|12|Ann|Short|-|20270104140506+0100  003c|Me.");

  // A door that reads them: the long values at the top of the text too, the
  // offsets after it moved on.
  WriteFile(Packet() / "TOREADER.EXT", "ALIAS Writer\r\n");
  fs::create_directories(dir / "ext");
  const auto ext = PackReplies(Packet(), "LAKE", dir / "ext");
  ASSERT_TRUE(ext);
  lines = PythonReads(ext->Packet, "LAKE.MSG");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "headers 80 180 300");
  EXPECT_EQ(lines[1], "sections 80 180 300");
  EXPECT_EQ(lines[3], "180|3|3|" + kLongTo + "|" + kLongSubject + "|<77.chat@lake>|20270104140506+0100  003c|To: " +
                          kLongTo);
  EXPECT_EQ(lines[4], "300|12|12|Ann|Short|-|20270104140506+0100  003c|Me.");
  const TReplyPacketContents contents = BuildReplyPacketContents(Packet(), Msg());
  const std::string kludged = contents.ReplyFile.substr(0x200, 128);
  EXPECT_EQ(kludged.substr(0, 4 + 40 + 1 + 9 + 61 + 1 + 1 + 4),
            "To: " + kLongTo + "\xE3Subject: " + kLongSubject + "\xE3\xE3Me.\xE3");

  // Uploading the packet put aside is recognised as what was packed, and the
  // sidecar goes with the reply file.
  const TSentReplies sent = MarkRepliesSent(Packet(), "LAKE", ext->Packet, 0);
  EXPECT_EQ(sent.Outcome, TSentOutcome::soRenamed);
  EXPECT_TRUE(fs::exists(Packet() / "LAKE.MSG.SENT.HDR"));
  EXPECT_FALSE(fs::exists(SidecarPath(Msg())));
}

TEST_F(Answering, SidecarSectionsOfChangedRepliesCountForNothing) {
  NewReply("3", kLongTo, kLongSubject);
  // Another program rewrote the reply: the section no longer matches it.
  std::string msg = ReadFile(Msg());
  msg[128 + 128] = 'X';
  WriteFile(Msg(), msg);
  const TReplyPacketContents contents = BuildReplyPacketContents(Packet(), Msg());
  EXPECT_FALSE(contents.HeadersDat) << "nothing beyond the fields: the file goes alone";
  EXPECT_TRUE(contents.ReplyFile == msg);
}

TEST(DoorReadsKludges, FromTheDoorFilesOrThePacketsOwnMessages) {
  TempDir dir;
  TestMessage kludged;
  kludged.Subject = "A subject that is longer ";
  kludged.Lines = {"Subject: A subject that is longer than its field", "", "Text"};
  TestMessage plain;
  plain.Lines = {"To: nobody in particular", "Text"};  // text: not the message's To
  struct Case {
    const char* What;
    std::vector<TestMessage> Messages;
    std::string File, Contents;
    bool Reads;
  } cases[] = {
      {"nothing", {plain}, "", "", false},
      {"TOREADER.EXT", {plain}, "toreader.ext", "AREA 1 aO\r\n", true},
      {"DOOR.ID naming QWKE", {plain}, "DOOR.ID", "DOOR = Door\r\nCONTROLTYPE = QWKE\r\n", true},
      {"another DOOR.ID", {plain}, "DOOR.ID", "DOOR = Door\r\nCONTROLTYPE = ADD\r\n", false},
      {"a message with a Subject line", {plain, kludged}, "", "", true},
  };
  for (const Case& c : cases) {
    TempDir packet;
    TestPacket p;
    p.Conferences = {{"1", "One", c.Messages}};
    p.Write(packet.path());
    if (!c.File.empty()) WriteFile(packet / c.File, c.Contents);
    EXPECT_EQ(DoorReadsKludges(packet.path()), c.Reads) << c.What;
  }
}

}  // namespace
}  // namespace tovrik
