// The full values of replies: kept in the reply file's sidecar, packed into the
// reply packet as HEADERS.DAT (read back here by Python's zipfile and
// configparser), and as "To: "/"Subject: " lines for a door that reads them; the
// queue of replies not yet sent, edited and deleted with the sidecar in step.
#include "qwk/ReplyHeaders.h"

#include <gtest/gtest.h>

#include "qwk/PacketBuilder.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "qwk/ReplyPacket.h"
#include "qwk/ReplyQueue.h"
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

const std::string kLongTo = "Bartholomew Fitzgerald-Montgomery Junior";                            // 40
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

  TSavedReply NewReply(const std::string& conf, const std::string& to, const std::string& subject,
                       const std::string& text = "Me.\r\nAnd the dog.") {
    TReplyRequest r;
    r.PacketDir = Packet();
    r.BbsId = "LAKE";
    r.Answered = answered;
    r.ConferenceNumber = conf;
    r.UserHandle = "Writer";
    r.Subject = subject;
    r.To = to;
    if (conf == "3") r.InReplyTo = "<77.chat@lake>";
    r.Text = text;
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
  TOVRIK_NEED_PEER("python3", "python3");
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
  EXPECT_EQ(lines[3],
            "180|3|3|" + kLongTo + "|" + kLongSubject + "|<77.chat@lake>|20270104140506+0100  003c|To: " + kLongTo);
  EXPECT_EQ(lines[4], "300|12|12|Ann|Short|-|20270104140506+0100  003c|Me.");
  const TReplyPacketContents contents = BuildReplyPacketContents(Packet(), Msg());
  ASSERT_TRUE(contents.ReplyFile);
  const std::string kludged = contents.ReplyFile->substr(0x200, 128);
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
  EXPECT_FALSE(contents.ReplyFile) << "the reply file as it is";
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Conference, To, Subject and size of each queued reply, and whether the sidecar
// gave its values.
std::vector<std::string> Listed(const TReplyQueue& queue) {
  std::vector<std::string> lines;
  for (const TQueuedReply& r : queue.Replies()) {
    lines.push_back(r.Conference + "|" + r.To + "|" + r.Subject + "|" + std::to_string(r.Size) +
                    (r.Listed ? "|listed" : ""));
  }
  return lines;
}

TEST_F(Answering, QueuedRepliesAreReplacedAndDeletedWithTheirValues) {
  OldReply();
  NewReply("3", kLongTo, kLongSubject);
  NewReply("12", "Ann", "Short");
  std::string msg = ReadFile(Msg());
  WriteFile(Msg(), msg + "tail");  // bytes after the last reply stay where they are
  const std::string to25 = kLongTo.substr(0, 25);

  TReplyQueue queue = TReplyQueue::Load(Packet(), "LAKE");
  EXPECT_EQ(Listed(queue),
            (std::vector<std::string>{"3|" + to25 + "|Earlier|4", "3|" + kLongTo + "|" + kLongSubject + "|16|listed",
                                      "12|Ann|Short|16|listed"}));
  EXPECT_EQ(queue.Replies()[1].Text,
            "Me.\xE3"
            "And the dog.");

  // The second one longer, with a new subject: the third moves down a block and
  // keeps its values.
  const std::string longer(300, 'y');
  const std::string newSubject = "A subject for the edited reply, longer than its field";
  queue.Replace(1, newSubject, "Carol", longer);
  for (const TReplyQueue& q : {queue, TReplyQueue::Load(Packet(), "LAKE")}) {
    EXPECT_EQ(Listed(q), (std::vector<std::string>{"3|" + to25 + "|Earlier|4", "3|Carol|" + newSubject + "|300|listed",
                                                   "12|Ann|Short|16|listed"}));
  }
  msg = ReadFile(Msg());
  ASSERT_EQ(msg.size(), 128u * (1 + 2 + 4 + 2) + 4);
  EXPECT_EQ(msg.substr(0x180 + 71, 25), newSubject.substr(0, 25));
  EXPECT_EQ(msg.substr(0x180 + 21, 25), TestPacket::Field("Carol", 25));
  EXPECT_EQ(msg.substr(0x180 + 116, 6), TestPacket::Field("4", 6));
  EXPECT_EQ(msg.substr(0x200, 300), longer);
  EXPECT_EQ(msg.substr(0x200 + 300, 84), std::string(84, '\0'));
  EXPECT_TRUE(msg.ends_with("tail"));
  const auto sidecar = LoadSidecar(Msg());
  ASSERT_EQ(sidecar.size(), 2u) << "the old layout's sections are gone";
  EXPECT_EQ(sidecar[0].Offset, 0x180u);
  EXPECT_EQ(sidecar[1].Offset, 0x380u);
  ASSERT_TRUE(sidecar[0].Values.InReplyTo);
  EXPECT_EQ(*sidecar[0].Values.InReplyTo, "<77.chat@lake>") << "kept from the reply edited";

  // The first deleted: the others move up with their values.
  queue.Delete(0);
  for (const TReplyQueue& q : {queue, TReplyQueue::Load(Packet(), "LAKE")}) {
    EXPECT_EQ(Listed(q), (std::vector<std::string>{"3|Carol|" + newSubject + "|300|listed", "12|Ann|Short|16|listed"}));
  }
  EXPECT_EQ(ReadFile(Msg()).size(), 128u * (1 + 4 + 2) + 4);
  EXPECT_EQ(Names(Packet()), (std::vector<std::string>{"003.NDX", "012.NDX", "CONTROL.DAT", "HEADERS.DAT", "LAKE.MSG",
                                                       "LAKE.MSG.HDR", "MESSAGES.DAT"}))
      << "no temporary file left";

  EXPECT_THROW(queue.Delete(2), EQwkError);
  EXPECT_THROW(queue.Replace(0, "x", "y", std::string(MaxReplyLength + 1, 'z')), EQwkError);
  EXPECT_EQ(queue.Replies().size(), 2u);
}

// Under a file-size limit each change fails part-way through writing its new
// files, and leaves the reply file and its sidecar as they were.
TEST_F(Answering, AFailedRewriteLeavesBothFilesAsTheyWere) {
  OldReply();
  NewReply("3", kLongTo, kLongSubject, std::string(1000, 'a'));
  NewReply("12", "Ann", "Short", std::string(1000, 'b'));
  const std::string msg = ReadFile(Msg()), sidecar = ReadFile(SidecarPath(Msg()));
  const auto names = Names(Packet());
  ASSERT_EQ(msg.size(), 128u * (1 + 2 + 9 + 9));
  ASSERT_LT(sidecar.size() * 2 + 200, 1500u);
  struct Case {
    const char* What;
    unsigned long long Limit;  // bytes a file may hold
    bool SidecarFails;         // else the sidecar is written and the reply file fails
  } limits[] = {{"at the sidecar", 10, true}, {"at the reply file", 1500, false}};
  for (const Case& limit : limits) {
    for (const std::string op : {"replace", "delete", "append"}) {
      std::string error;
      try {
        TReplyQueue queue = TReplyQueue::Load(Packet(), "LAKE");
        test::FileSizeLimit full(limit.Limit);
        if (op == "append") {
          NewReply("3", kLongTo, std::string(200, 's'));
        } else if (op == "replace") {
          queue.Replace(0, "new", "new", std::string(600, 'n'));
        } else {
          queue.Delete(0);
        }
      } catch (const EQwkError& e) {
        error = e.what();
      }
      ASSERT_FALSE(error.empty()) << op << " " << limit.What << " went through";
      EXPECT_EQ(error.find(".HDR") != std::string::npos, limit.SidecarFails)
          << op << " " << limit.What << ": " << error;
      EXPECT_TRUE(ReadFile(Msg()) == msg) << op << " " << limit.What;
      EXPECT_TRUE(ReadFile(SidecarPath(Msg())) == sidecar) << op << " " << limit.What;
      EXPECT_EQ(Names(Packet()), names) << op << " " << limit.What;
    }
  }
  EXPECT_EQ(Listed(TReplyQueue::Load(Packet(), "LAKE")).size(), 3u);
}

TEST_F(Answering, CommandLineRepliesWithFullValuesListedAndDeleted) {
  WriteFile(dir / "text", "Coming.\n");
  const std::string packet = Packet().string();
  auto r = test::RunCli({"qwk", "reply", packet, "3", "1", "--to", kLongTo, "--subject", kLongSubject, "--handle",
                         "Writer", (dir / "text").string()});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Unless told otherwise, the reply goes to the answered writer's full name.
  r = test::RunCli({"qwk", "reply", packet, "3", "1", "--subject", "Short", (dir / "text").string()});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = test::RunCli({"qwk", "replies", packet});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "1\t3\t" + kLongTo + "\t" + kLongSubject + "\t8\n2\t3\t" + kLongTo + "\tShort\t8\n");
  const auto values = TReplyQueue::Load(Packet(), "LAKE").Replies();
  ASSERT_EQ(values.size(), 2u);
  ASSERT_TRUE(values[1].Values.InReplyTo);
  EXPECT_EQ(*values[1].Values.InReplyTo, "<77.chat@lake>");

  r = test::RunCli({"qwk", "replies", packet, "--delete", "1"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "qwk: reply 1 deleted\n");
  EXPECT_EQ(r.Out, "1\t3\t" + kLongTo + "\tShort\t8\n");
  struct Case {
    std::vector<std::string> Args;
    int Exit;
    const char* Reason;
  } cases[] = {{{"--delete", "2"}, 1, "there are 1 replies, not 2"},
               {{"--delete", "x"}, 2, "not a reply number"},
               {{"--delete"}, 2, "usage: tovrik-cli qwk replies"},
               {{"extra"}, 2, "usage: tovrik-cli qwk replies"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"qwk", "replies", packet};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    r = test::RunCli(args);
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Reason;
    EXPECT_NE(r.Err.find(c.Reason), std::string::npos) << r.Err;
  }
  EXPECT_EQ(TReplyQueue::Load(Packet(), "LAKE").Replies().size(), 1u);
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
