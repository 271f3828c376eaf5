// Packing the reply file into BBSID.REP, and putting it aside as .SENT once the
// packet has been uploaded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <random>

#include "archive/UnZipper.h"
#include "archive/ZipArchive.h"
#include "archive/ZipWriter.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "qwk/ReplyPacket.h"
#include "qwk/TestReplies.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using test::AppendTestReply;

std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The members of a ZIP file as the program's reader extracts them: name, data.
std::vector<std::pair<std::string, std::string>> Members(const fs::path& zip) {
  TZipArchive archive(fs::absolute(zip).string());
  archive.LoadDirectory();
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < archive.Count(); ++i) {
    TMemoryStream out;
    ExtractItemToStream(archive, archive.Item(i), out);
    members.emplace_back(archive.Item(i).StoredName(), out.Text());
  }
  return members;
}

struct Packing : ::testing::Test {
  TempDir dir;
  fs::path Packet() const { return dir / "owl"; }
  fs::path Out() const { return dir / "downloads"; }
  fs::path Msg() const { return Packet() / "OWL.MSG"; }
  fs::path Rep() const { return Out() / "OWL.REP"; }
  void SetUp() override {
    fs::create_directories(Packet());
    fs::create_directories(Out());
  }
};

TEST_F(Packing, TheReplyFileGoesIntoTheDownloadFolderDeflated) {
  AppendTestReply(Packet(), "OWL", "First reply\r\nwith two lines");
  AppendTestReply(Packet(), "OWL", std::string(300, 'x'));
  // Dated as the reply file, to the even second.
  const std::time_t modified = 1717245296;  // 2024-06-01, in local time whatever it is
  const utimbuf times{modified, modified};
  ASSERT_EQ(::utime(Msg().c_str(), &times), 0);

  const auto packed = PackReplies(Packet(), "OWL", Out());
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->Packet, Rep());
  EXPECT_EQ(packed->ReplyFile, Msg());
  EXPECT_EQ(packed->Replies, 2);
  EXPECT_EQ(Files(Out()), std::vector<std::string>{"OWL.REP"}) << "no temporary file left";
  EXPECT_EQ(Files(Packet()), std::vector<std::string>{"OWL.MSG"}) << "the reply file stays";

  const auto members = Members(Rep());
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].first, "OWL.MSG");
  EXPECT_TRUE(members[0].second == ReadFile(Msg()));
  TZipArchive archive(Rep().string());
  archive.LoadDirectory();
  EXPECT_EQ(archive.Item(0).Method(), 8);
  EXPECT_EQ(archive.Item(0).DosDateTime(), TimeToDosDateTime(modified));
  struct stat st {};
  ASSERT_EQ(::stat(Rep().c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "the mode of any new file";

  if (test::HavePeer("Info-ZIP unzip", {"unzip"})) {
    const auto tested = test::Run({"unzip", "-t", Rep().string()});
    EXPECT_EQ(tested.ExitCode, 0) << tested.Out << tested.Err;
    const auto piped = test::Run({"unzip", "-p", Rep().string(), "OWL.MSG"});
    EXPECT_TRUE(piped.Out == ReadFile(Msg()));
  }
}

// A reply packet made by a BBS holds its reply file: packed again here it holds the
// same bytes, and uploading that packet puts the reply file aside.
TEST_F(Packing, ABbsMadeReplyFile) {
  for (const auto& [name, data] : Members(FixturePath("qwk-real/vision3/VISION3.REP"))) {
    WriteFile(Packet() / name, data);
  }
  const fs::path msg = Packet() / "VISION3.MSG";
  ASSERT_EQ(fs::file_size(msg), 384u);

  const auto packed = PackReplies(Packet(), "VISION3", Out());
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->Replies, 1);
  const auto members = Members(packed->Packet);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].first, "VISION3.MSG");
  EXPECT_TRUE(members[0].second == ReadFile(msg));

  const TSentReplies sent =
      MarkRepliesSent(Packet(), "VISION3", FixturePath("qwk-real/vision3/VISION3.REP"), 0);
  EXPECT_EQ(sent.Outcome, TSentOutcome::soRenamed);
  EXPECT_EQ(sent.SentFile, Packet() / "VISION3.MSG.SENT");
  EXPECT_FALSE(fs::exists(msg));
}

TEST_F(Packing, NothingIsBuiltWithoutReplies) {
  struct Case {
    const char* What;
    std::string Contents;  // of OWL.MSG; none: no file
    bool Exists;
  } cases[] = {
      {"no reply file", "", false},
      {"an empty reply file", "", true},
      {"only the BBS ID block", std::string(128, ' '), true},
      {"a first block that is no header", std::string(128, ' ') + std::string(128, ' '), true},
      {"a header whose blocks are missing", std::string(128, ' ') + " 1      " + std::string(108, ' ') + "3     " +
                                                std::string(6, ' '),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(Msg());
    if (c.Exists) WriteFile(Msg(), c.Contents);
    EXPECT_FALSE(PackReplies(Packet(), "OWL", Out()));
    EXPECT_TRUE(Files(Out()).empty());
  }
  // A reply file under a name of another letter case is the packet's, and the
  // member takes the name doors look for.
  fs::remove(Msg());
  AppendTestReply(Packet(), "OWL", "text");
  fs::rename(Msg(), Packet() / "owl.msg");
  const auto packed = PackReplies(Packet(), "OWL", Out());
  ASSERT_TRUE(packed);
  EXPECT_EQ(Members(packed->Packet)[0].first, "OWL.MSG");
}

TEST_F(Packing, AFailureLeavesTheFolderAsItWas) {
  // Replies that deflate to well over the limit below.
  std::mt19937 random(5);
  for (int i = 0; i < 20; ++i) {
    std::string noise(5000, ' ');
    for (char& c : noise) c = static_cast<char>(33 + random() % 90);
    AppendTestReply(Packet(), "OWL", noise);
  }
  WriteFile(Rep(), "the packet packed before");

  try {
    test::FileSizeLimit limit(2000);
    PackReplies(Packet(), "OWL", Out());
    ADD_FAILURE() << "a packet larger than the disk allows was built";
  } catch (const EQwkError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot build " + Rep().string() + ": cannot write"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(Rep()), "the packet packed before");
  EXPECT_EQ(Files(Out()), std::vector<std::string>{"OWL.REP"});

  // The packet's name taken by a folder: refused, the folder untouched.
  fs::remove(Rep());
  fs::create_directories(Rep() / "inside");
  EXPECT_THROW(PackReplies(Packet(), "OWL", Out()), EQwkError);
  EXPECT_TRUE(fs::is_directory(Rep() / "inside"));
  EXPECT_EQ(Files(Out()), std::vector<std::string>{"OWL.REP"});

  // A download folder that is not there is reported, not created.
  try {
    PackReplies(Packet(), "OWL", dir / "missing");
    ADD_FAILURE() << "packed into a missing folder";
  } catch (const EQwkError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot build " + (dir / "missing" / "OWL.REP").string() + ": the folder " +
                                         (dir / "missing").string() + " does not exist");
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(Packing, AnExistingPacketIsReplacedAndALinkNeverFollowed) {
  AppendTestReply(Packet(), "OWL", "first");
  ASSERT_TRUE(PackReplies(Packet(), "OWL", Out()));
  AppendTestReply(Packet(), "OWL", "second");
  ASSERT_TRUE(PackReplies(Packet(), "OWL", Out()));
  EXPECT_TRUE(Members(Rep())[0].second == ReadFile(Msg()));

  // A link in the packet's place is replaced; what it pointed to stays.
  WriteFile(dir / "elsewhere", "not to be written");
  fs::remove(Rep());
  fs::create_symlink(dir / "elsewhere", Rep());
  ASSERT_TRUE(PackReplies(Packet(), "OWL", Out()));
  EXPECT_EQ(fs::symlink_status(Rep()).type(), fs::file_type::regular);
  EXPECT_EQ(ReadFile(dir / "elsewhere"), "not to be written");
}

TEST_F(Packing, TheBbsIdNeverLeadsOutOfTheFolders) {
  AppendTestReply(Packet(), "../EVIL", "text");
  const auto packed = PackReplies(Packet(), "../EVIL", Out());
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->Packet, Out() / "..EVIL.REP");
  EXPECT_EQ(Members(packed->Packet)[0].first, "..EVIL.MSG");
  EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"downloads", "owl"}));
  for (const char* id : {"", ".", "..", "/", "\x01"}) {
    EXPECT_THROW(PackReplies(Packet(), id, Out()), EQwkError) << id;
    EXPECT_THROW(ReplyPacketName(id), EQwkError) << id;
  }
}

TEST(RepliesSent, OnlyAfterASuccessfulUploadOfTheReplyFileAsItIs) {
  TempDir dir;
  const fs::path packet = dir / "owl", msg = packet / "OWL.MSG", sent = packet / "OWL.MSG.SENT";
  fs::create_directories(packet);
  AppendTestReply(packet, "OWL", "first");
  const fs::path rep = PackReplies(packet, "OWL", dir.path())->Packet;
  const std::string replies = ReadFile(msg);

  // A failed or cancelled upload, or one of something else: nothing changes.
  EXPECT_EQ(MarkRepliesSent(packet, "OWL", rep, -2).Outcome, TSentOutcome::soNotSent);
  WriteFile(dir / "other.zip", "not a zip");
  EXPECT_EQ(MarkRepliesSent(packet, "OWL", dir / "other.zip", 0).Outcome, TSentOutcome::soNotInUpload);
  EXPECT_EQ(MarkRepliesSent(packet, "OWL", dir / "gone.rep", 0).Outcome, TSentOutcome::soNotInUpload);
  EXPECT_EQ(ReadFile(msg), replies);

  // A reply written after the packet was built keeps the reply file where it is.
  AppendTestReply(packet, "OWL", "second");
  EXPECT_EQ(MarkRepliesSent(packet, "OWL", rep, 0).Outcome, TSentOutcome::soNotInUpload);
  EXPECT_TRUE(fs::exists(msg));

  // Packed again and sent: renamed, and an earlier .SENT is never replaced.
  WriteFile(sent, "sent the day before");
  WriteFile(packet / "OWL.MSG.SENT-1", "and before that");
  const std::string both = ReadFile(msg);
  PackReplies(packet, "OWL", dir.path());
  const TSentReplies result = MarkRepliesSent(packet, "OWL", rep, 0);
  EXPECT_EQ(result.Outcome, TSentOutcome::soRenamed);
  EXPECT_EQ(result.SentFile, packet / "OWL.MSG.SENT-2");
  EXPECT_EQ(ReadFile(result.SentFile), both);
  EXPECT_EQ(ReadFile(sent), "sent the day before");
  EXPECT_EQ(ReadFile(packet / "OWL.MSG.SENT-1"), "and before that");
  EXPECT_FALSE(fs::exists(msg));
  EXPECT_EQ(MarkRepliesSent(packet, "OWL", rep, 0).Outcome, TSentOutcome::soNoReplyFile);
  EXPECT_FALSE(PackReplies(packet, "OWL", dir.path())) << "sent replies are not packed again";

  // A rename that fails is reported and leaves the reply file: here the name
  // with ".SENT" is longer than a file name may be.
  const std::string longId(250, 'L');
  AppendTestReply(packet, longId, "text");
  const fs::path longRep = PackReplies(packet, longId, dir.path())->Packet;
  EXPECT_THROW(MarkRepliesSent(packet, longId, longRep, 0), EQwkError);
  EXPECT_TRUE(fs::exists(packet / (longId + ".MSG")));
}

}  // namespace
}  // namespace tovrik
