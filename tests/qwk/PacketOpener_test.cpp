// Opening packets: built packets zipped here (stored members, written by the test
// itself), damaged ones, and real packets of BBSes, through the packet opener with
// a recording main window; the terminal is rendered through the VT100 emulator.
#include <cstdlib>

#include <gtest/gtest.h>

#include "archive/ArchiveTypes.h"
#include "archive/UnZipper.h"
#include "qwk/PacketBuilder.h"
#include "qwk/PacketOpener.h"
#include "qwk/QWKControl.h"
#include "qwk/ReaderFakes.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TestMessage;
using test::OneLineMessage;
using test::TestPacket;
using test::ThreeConferences;
using test::TZipMember;
using Rows = std::vector<std::vector<std::string>>;

// One packet opener with all it drives. Members are built in the order declared: reader takes host
// and term, and opener takes reader and unzipper, so each must stay below what it refers to.
struct Opener {
  test::TFakeHost host;
  test::TRecordingTerminal term;
  TMessageReader reader{host, term};
  TUnZipper unzipper;
  TPacketOpener opener{reader, unzipper};

  // Closes the circle: the reader is built on the host, so the host can be told of its reader only
  // once both exist.
  Opener() { host.Reader = &reader; }

  // The packet's files as a stored ZIP in the download folder; `change` may
  // alter the members first.
  fs::path Zip(const TestPacket& p, const std::string& fileName,
               const std::function<void(std::vector<TZipMember>&)>& change = {}) {
    // The files are staged outside the host's folders, so whatever a test later finds in the work
    // path was put there by the opener or by the test itself.
    test::TempDir stage;
    p.Write(stage.path());
    auto members = test::MembersOf(stage.path());
    // An empty std::function throws when called, so the default argument has to be tested first.
    // Changes are made before StoredZip runs and so end up in the archive.
    if (change) change(members);
    const fs::path path = host.Downloads / fileName;
    test::WriteFile(path, test::StoredZip(members));
    return path;
  }
  std::vector<std::string> Files() const { return Names(host.Downloads.path()); }
  std::vector<std::string> WorkFiles() const { return Names(host.Work.path()); }
  // Directory order is unspecified, hence the sort. It goes by byte value, capitals first, so
  // "twin.ZIP" comes before "twin.qwk". Subfolders are listed by name but not entered.
  static std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The file is named mybbs while the BBSID is OWL, so the checks can tell which of the two names a
// folder, a caption or a setting was taken from.
TEST(OpenPacket, ChooserGridCaptionTerminalAndNames) {
  Opener f;
  const fs::path chosen = f.Zip(ThreeConferences(), "mybbs.qwk");
  f.host.FileAnswers = {chosen.string()};
  // Stands for a message prompt left over from an earlier packet; opening a new one has to reset
  // it to rkNone.
  f.reader.Keyboard = rkPrompt;
  ASSERT_TRUE(f.opener.OpenPacket());

  ASSERT_EQ(f.host.ChooserCalls.size(), 1u);
  EXPECT_EQ(f.host.ChooserCalls[0],
            (std::vector<std::string>{f.host.Config.DownloadPath, "QWK", "QWK Message Packets|*.qwk"}));
  // The grid runs against the order of the control file: 0, 7, 12 there become 12, 7, 0 here.
  // Conference 7 has no index file and is still listed, with a count of 0.
  EXPECT_EQ(f.host.GridRowsText(), (Rows{{"12", "Twelve", "1"}, {"7", "Seven", "0"}, {"0", "Main", "2"}}));
  EXPECT_EQ(f.host.Caption, "Selvo - Night Owl[OWL]");
  EXPECT_EQ(f.host.Status[0], "Ready.");
  EXPECT_TRUE(f.host.Boxes.empty());
  const auto screen = f.term.Screen();
  // The blank row after "Processing conferences..." is where progress dots would stand. Three
  // conferences draw none; the 25 of the next test draw two.
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 7),
            (std::vector<std::string>{"Exploding packet....", "Processing conferences...", "", "",
                                      "3 Conferences Processed.", "2 Conferences have messages.", ""}));
  // Checked on the raw bytes because the rendered screen cannot tell a cleared terminal from one
  // that was blank already. The two sequences, clear and home, are 4 + 6 = 10 bytes.
  EXPECT_EQ(f.term.Bytes.substr(0, 10), "\x1b[2J\x1b[1;1H");

  // The extension comes back in capitals; the unpacked files stay in the work path.
  EXPECT_EQ(f.Files(), std::vector<std::string>{"mybbs.QWK"});
  EXPECT_TRUE(fs::exists(f.host.Work / "mybbs" / "CONTROL.DAT"));
  EXPECT_TRUE(f.reader.PacketLoaded);
  EXPECT_EQ(f.reader.Keyboard, rkNone);  // the old prompt's keys are gone

  // Loaded afresh from the folder, which proves the setting was written to disk and not just
  // changed in memory. LastPacket holds the path without its extension.
  TConfiguration saved;
  ASSERT_TRUE(saved.LoadConfiguration(f.host.Config.ConfigFolder));
  EXPECT_EQ(saved.LastPacket, (f.host.Downloads / "mybbs").string());

  // A double-click on a row then reads its conference.
  f.host.Selected = 3;
  // Row 0 of the grid is the heading, so row 3 is the last of the three conferences: number 0,
  // whose first message has the subject A.
  ASSERT_TRUE(f.reader.OpenConference());
  EXPECT_EQ(f.term.Row(1), "Subj: A");
  EXPECT_EQ(f.term.Row(40), "[0] Main (?=Menu) (1 of 2):");
}

TEST(OpenPacket, DotsAndNoStaleRowsAfterASmallerPacket) {
  Opener f;
  TestPacket big;
  for (int i = 1; i <= 25; ++i) big.Conferences.push_back({std::to_string(i), "Conf " + std::to_string(i), {}});
  ASSERT_TRUE(f.opener.OpenPacketFile(f.Zip(big, "BIG.QWK").string()));
  // 25 conferences and the heading row.
  EXPECT_EQ(f.host.GridRows, 26);
  EXPECT_EQ(f.host.GridCell(0, 1), "25");
  EXPECT_NE(f.term.Bytes.find("Processing conferences...\r\n..\r\n\r\n25 Conferences Processed.\r\n"
                              "0 Conferences have messages.\r\n"),
            std::string::npos);

  TestPacket small;
  small.Conferences = {{"3", "Three", {OneLineMessage("X")}}};
  ASSERT_TRUE(f.opener.OpenPacketFile(f.Zip(small, "SMALL.QWK").string()));
  // The whole grid is compared, so a row left from the 25 earlier conferences would show up here.
  EXPECT_EQ(f.host.GridRowsText(), (Rows{{"3", "Three", "1"}}));
}

TEST(OpenPacket, WelcomeScreenFromTheWorkPathOnly) {
  Opener f;
  auto withWelcome = [](std::vector<TZipMember>& m) { m.push_back({"WELCOME.ANS", "FROM THE PACKET"}); };
  const fs::path packet = f.Zip(ThreeConferences(), "W.QWK", withWelcome);
  // The packet's own WELCOME.ANS is unpacked like any other member but must not reach the
  // terminal.
  ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
  EXPECT_TRUE(fs::exists(f.host.Work / "W" / "WELCOME.ANS"));
  EXPECT_EQ(f.term.Bytes.find("FROM THE PACKET"), std::string::npos);

  // The byte 1A is the DOS end-of-file mark: what stands before it is shown, what follows it is
  // not.
  test::WriteFile(f.host.Work / "WELCOME.ANS", "\x1b[1;33mWELCOME TO THE WORK PATH\x1a SAUCE");
  // Without this the searches below would also run over the output of the first opening.
  f.term.Clear();
  ASSERT_TRUE(f.opener.OpenPacketFile((f.host.Downloads / "W.QWK").string()));
  EXPECT_NE(f.term.Bytes.find("have messages.\r\n\r\n\r\n\x1b[1;33mWELCOME TO THE WORK PATH"), std::string::npos);
  EXPECT_EQ(f.term.Bytes.find("SAUCE"), std::string::npos);
  EXPECT_EQ(f.term.Bytes.find("FROM THE PACKET"), std::string::npos);
}

// A packet that carries a file of the reply file's name (BBS ID OWL: OWL.MSG,
// any letter case): it is not extracted, the opener says so, and the user's own
// replies from before stay as they are. Other .MSG files come out as usual.
TEST(OpenPacket, APacketsOwnReplyFileIsNotExtracted) {
  Opener f;
  const fs::path packet = f.Zip(ThreeConferences(), "mybbs.qwk", [](std::vector<TZipMember>& m) {
    m.insert(m.begin(), {"owl.msg", "PLANTED"});
    m.push_back({"NEWS.MSG", "news"});
  });
  ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
  EXPECT_TRUE(f.reader.PacketLoaded);
  EXPECT_FALSE(FindPacketFile(f.host.Work / "mybbs", "OWL.MSG"));
  EXPECT_EQ(test::ReadFile(f.host.Work / "mybbs" / "NEWS.MSG"), "news");
  EXPECT_NE(f.term.Bytes.find("Not extracted: owl.msg has the name of your reply file\r\n"), std::string::npos);

  // With replies of the user's own waiting in the packet directory.
  test::WriteFile(f.host.Work / "mybbs" / "OWL.MSG", "MINE");
  ASSERT_TRUE(f.opener.OpenPacketFile((f.host.Downloads / "mybbs.QWK").string()));
  EXPECT_EQ(test::ReadFile(f.host.Work / "mybbs" / "OWL.MSG"), "MINE");
  EXPECT_FALSE(fs::exists(f.host.Work / "mybbs" / "owl.msg"));
}

TEST(OpenPacket, DamagedPacketsKeepTheirName) {
  // Not a ZIP archive: the unzipper's error ends the command, for the standard
  // error box, after the packet got its name back.
  {
    Opener f;
    test::WriteFile(f.host.Downloads / "junk.qwk", std::string(300, 'J'));
    EXPECT_THROW(f.opener.OpenPacketFile((f.host.Downloads / "junk.qwk").string()), EArchiveException);
    EXPECT_EQ(f.Files(), std::vector<std::string>{"junk.QWK"});
    EXPECT_FALSE(f.reader.PacketLoaded);
    // Just the heading row: a failed opening lists no conferences.
    EXPECT_EQ(f.host.GridRows, 1);
    EXPECT_TRUE(f.WorkFiles().empty()) << "the packet directory it made is gone again";
    // One that was there before stays, with what it holds.
    fs::create_directory(f.host.Work / "junk");
    test::WriteFile(f.host.Work / "junk" / "NOTES.TXT", "mine");
    // Opened as junk.QWK this time, since the first attempt gave the file back with its extension
    // in capitals.
    EXPECT_THROW(f.opener.OpenPacketFile((f.host.Downloads / "junk.QWK").string()), EArchiveException);
    EXPECT_EQ(test::ReadFile(f.host.Work / "junk" / "NOTES.TXT"), "mine");
    fs::remove_all(f.host.Work / "junk");
    // The unzipper is free for the next packet.
    EXPECT_TRUE(f.opener.OpenPacketFile(f.Zip(ThreeConferences(), "good.qwk").string()));
    EXPECT_TRUE(f.reader.PacketLoaded);
  }
  // One corrupt item: a line for it, and the rest is opened.
  {
    Opener f;
    const fs::path packet = f.Zip(ThreeConferences(), "crc.qwk", [](std::vector<TZipMember>& m) {
      // Sets the flag on every member, true for 012.NDX alone, so the other members stay intact.
      for (auto& member : m) member.BadCrc = member.Name == "012.NDX";
    });
    ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
    EXPECT_EQ(f.term.Row(2), "Failed CRC Check: 012.NDX");
    EXPECT_EQ(f.host.GridRows, 4);
    // Column 2, row 3 is the message count of conference 0, whose index was not the damaged one.
    EXPECT_EQ(f.host.GridCell(2, 3), "2");
    EXPECT_TRUE(f.reader.PacketLoaded);
    EXPECT_EQ(f.Files(), std::vector<std::string>{"crc.QWK"});
  }
  // No control file.
  {
    Opener f;
    const fs::path packet = f.Zip(ThreeConferences(), "noctl.qwk", [](std::vector<TZipMember>& m) {
      std::erase_if(m, [](const TZipMember& member) { return member.Name == "CONTROL.DAT"; });
    });
    // True although no packet gets loaded: the result says that the command was carried out, not
    // that it succeeded. PacketLoaded tells the two apart.
    ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
    EXPECT_EQ(f.host.Boxes,
              (std::vector<test::TBoxCall>{{"Unable to parse QWK packet control file.", "Error", icError}}));
    EXPECT_EQ(f.Files(), std::vector<std::string>{"noctl.QWK"});
    // Unlike the file that was no archive, this one did unpack, and its directory stays.
    EXPECT_TRUE(fs::exists(f.host.Work / "noctl" / "MESSAGES.DAT"));
    EXPECT_FALSE(f.reader.PacketLoaded);
    EXPECT_EQ(f.host.Caption, "");
  }
}

TEST(OpenPacket, RenameAndDirectoryFailures) {
  // A .ZIP of that name is there already: the packet is opened from a copy and
  // neither file is touched.
  {
    Opener f;
    const fs::path packet = f.Zip(ThreeConferences(), "twin.qwk");
    test::WriteFile(f.host.Downloads / "twin.ZIP", "other");
    ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
    EXPECT_TRUE(f.host.Boxes.empty());
    EXPECT_TRUE(f.reader.PacketLoaded);
    EXPECT_EQ(f.host.GridRows, 4);
    EXPECT_EQ(f.Files(), (std::vector<std::string>{"twin.ZIP", "twin.qwk"}));
    EXPECT_EQ(test::ReadFile(f.host.Downloads / "twin.ZIP"), "other");
    EXPECT_EQ(f.WorkFiles(), (std::vector<std::string>{"twin"})) << "no copy left";
  }
  // No packet there: the rename's box.
  {
    Opener f;
    ASSERT_TRUE(f.opener.OpenPacketFile((f.host.Downloads / "gone.qwk").string()));
    EXPECT_EQ(f.host.Boxes, (std::vector<test::TBoxCall>{{"Unable to rename packet.", "Fatal Error", icError}}));
    EXPECT_EQ(f.term.Row(1), "Origin: " + (f.host.Downloads / "gone.qwk").string());
    EXPECT_EQ(f.term.Row(2), "Dest: " + (f.host.Downloads / "gone.ZIP").string());
    EXPECT_TRUE(f.WorkFiles().empty());
  }
  // The packet directory cannot be made (the work path is missing).
  {
    Opener f;
    const fs::path packet = f.Zip(ThreeConferences(), "nodir.qwk");
    f.host.Config.WorkPath = (f.host.Work / "missing" / "").string();
    ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
    EXPECT_EQ(f.host.Messages, std::vector<std::string>{"Unable to create a directory " + f.host.Config.WorkPath +
                                                         "nodir to unpack nodir in!"});
    EXPECT_EQ(f.Files(), std::vector<std::string>{"nodir.QWK"});
  }
  // An empty work path: the packet is unpacked in the user's data folder for
  // packets, made for it.
  {
    Opener f;
    test::TempDir data;
    test::TScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    const fs::path packet = f.Zip(ThreeConferences(), "empty.qwk");
    f.host.Config.WorkPath = "";
    ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
    EXPECT_TRUE(f.host.Messages.empty()) << f.host.Messages[0];
    EXPECT_TRUE(f.reader.PacketLoaded);
    EXPECT_TRUE(fs::is_regular_file(data / "tovrik/packets/empty/CONTROL.DAT"));
  }
  // A .QWK of the same name is another file: the packet keeps the name chosen.
  {
    Opener f;
    const fs::path packet = f.Zip(ThreeConferences(), "pair.qwk");
    test::WriteFile(f.host.Downloads / "pair.QWK", "another packet");
    ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
    EXPECT_EQ(f.Files(), (std::vector<std::string>{"pair.QWK", "pair.qwk"}));
    EXPECT_EQ(test::ReadFile(f.host.Downloads / "pair.QWK"), "another packet");
    EXPECT_TRUE(f.reader.PacketLoaded);
  }
  // A packet under another extension gets its own name back.
  {
    Opener f;
    const fs::path packet = f.Zip(ThreeConferences(), "door.pkt");
    ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
    EXPECT_EQ(f.Files(), std::vector<std::string>{"door.pkt"});
    EXPECT_EQ(f.host.GridRows, 4);
  }
}

TEST(OpenPacket, PacketInAFolderThatCannotBeWritten) {
  Opener f;
  test::TempDir media;
  const fs::path packet = media / "ro.qwk";
  // Moved in before the folder is made read-only, since afterwards nothing could be put there.
  fs::rename(f.Zip(ThreeConferences(), "ro.qwk"), packet);
  test::TReadOnlyFolder readOnly(media.path(), {f.host.Work.path(), f.host.ConfigDir.path()});
  // Where the folder can still be written, the opener would take its usual path and the test would
  // prove nothing.
  if (!readOnly.Refuses()) GTEST_SKIP() << "this machine lets every folder be written";

  ASSERT_TRUE(f.opener.OpenPacketFile(packet.string()));
  EXPECT_TRUE(f.host.Boxes.empty());
  EXPECT_TRUE(f.host.Messages.empty());
  EXPECT_TRUE(f.reader.PacketLoaded);
  EXPECT_EQ(f.host.GridRowsText(), (Rows{{"12", "Twelve", "1"}, {"7", "Seven", "0"}, {"0", "Main", "2"}}));
  EXPECT_EQ(Opener::Names(media.path()), std::vector<std::string>{"ro.qwk"}) << "the packet keeps its name";
  EXPECT_EQ(f.WorkFiles(), std::vector<std::string>{"ro"}) << "no copy left";
  f.host.Selected = 3;
  ASSERT_TRUE(f.reader.OpenConference());
  EXPECT_EQ(f.term.Row(1), "Subj: A");
  EXPECT_EQ(f.term.Row(6), "Text of A");
}

TEST(OpenPacket, AnEmptyDownloadSettingStartsTheChooserInTheUsersDownloadFolder) {
  // An empty setting loads as "/": the chooser never starts in the root folder.
  Opener f;
  test::TempDir home;
  // Copied into strings before setenv and unsetenv, which may invalidate the pointers getenv
  // returned. Later savedXdg is just tested for null, to know whether there was a value to
  // restore.
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string xdg = savedXdg ? savedXdg : "";
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  f.host.Config.DownloadPath = "/";
  // The result is kept and checked after the environment is restored: a failing ASSERT leaves the
  // test at once and would pass the temporary HOME on to later tests.
  const bool opened = f.opener.OpenPacket();
  setenv("HOME", savedHome.c_str(), 1);
  if (savedXdg) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  ASSERT_TRUE(opened);
  ASSERT_EQ(f.host.ChooserCalls.size(), 1u);
  EXPECT_EQ(f.host.ChooserCalls[0][0], (home.path() / "Downloads").string());
}

TEST(OpenPacket, CancelledOrRefused) {
  Opener f;
  ASSERT_TRUE(f.opener.OpenPacket());  // the chooser answers nothing
  EXPECT_EQ(f.host.ChooserCalls.size(), 1u);
  // The screen is cleared only after a file was chosen, so cancelling leaves the terminal
  // untouched.
  EXPECT_EQ(f.term.Bytes, "");

  // While the pager waits, the command is refused.
  TestPacket p;
  TestMessage longOne = OneLineMessage("Long");
  // Forty lines do not fit on one page, so the pager stops and DuringWait gets its turn.
  longOne.Lines.assign(40, "line");
  p.Conferences = {{"1", "One", {longOne}}};
  ASSERT_TRUE(f.opener.OpenPacketFile(f.Zip(p, "one.qwk").string()));
  bool refused = false;
  f.host.DuringWait = [&] {
    // A file is on offer, so false can come only from the refusal, not from an empty answer.
    f.host.FileAnswers = {(f.host.Downloads / "one.QWK").string()};
    refused = !f.opener.OpenPacket();
  };
  f.host.Keys = {" "};
  f.host.Selected = 1;
  f.reader.OpenConference();
  EXPECT_TRUE(refused);
  // Still the one call from the start of the test: the refusal comes before the chooser is opened.
  EXPECT_EQ(f.host.ChooserCalls.size(), 1u);
}

TEST(OpenPacket, RealPackets) {
  {
    Opener f;
    // Worked on as a copy, because opening renames the packet.
    fs::copy_file(test::FixturePath("qwk-real/HISPAMSX.QWK"), f.host.Downloads / "HISPAMSX.QWK");
    ASSERT_TRUE(f.opener.OpenPacketFile((f.host.Downloads / "HISPAMSX.QWK").string()));
    EXPECT_TRUE(f.host.Boxes.empty());
    EXPECT_EQ(f.host.Caption, "Selvo - HispaMSX BBS[HISPAMSX]");
    EXPECT_EQ(f.host.GridRows, 73);
    EXPECT_EQ(f.host.GridCell(0, 72), "0");  // the first conference is listed last
    // 0 serves as "not found", since row 0 is the heading and the search starts at 1.
    int row4001 = 0;
    for (int r = 1; r < f.host.GridRows; ++r)
      if (f.host.GridCell(0, r) == "4001") row4001 = r;
    ASSERT_GT(row4001, 0);
    EXPECT_EQ(f.host.GridCell(2, row4001), "837");
    EXPECT_NE(f.term.Bytes.find(".......\r\n\r\n72 Conferences Processed.\r\n15 Conferences have messages."),
              std::string::npos);

    f.host.Selected = row4001;
    f.host.AutoKey = " ";
    ASSERT_TRUE(f.reader.OpenConference());
    EXPECT_EQ(f.term.Row(1).substr(0, 6), "Subj: ");
    EXPECT_EQ(f.term.Row(4).substr(0, 6), "Date: ");
    EXPECT_EQ(f.term.Row(40).substr(0, 7), "[4001] ");
    EXPECT_NE(f.term.Row(40).find("(1 of 837):"), std::string::npos);
    f.reader.LocalServerInput("n");
    EXPECT_NE(f.term.Row(40).find("(2 of 837):"), std::string::npos);
  }
  {
    Opener f;
    fs::copy_file(test::FixturePath("qwk-real/vision3/TESTBBS.QWK"), f.host.Downloads / "TESTBBS.QWK");
    ASSERT_TRUE(f.opener.OpenPacketFile((f.host.Downloads / "TESTBBS.QWK").string()));
    EXPECT_EQ(f.host.GridRowsText(), (Rows{{"0", "Private Mail", "0"}, {"1", "General Discussion", "1"}}));
    // Row 2 is conference 1, the one with a message to read.
    f.host.Selected = 2;
    ASSERT_TRUE(f.reader.OpenConference());
    EXPECT_EQ(f.term.Row(40), "[1] General Discussion (?=Menu) (1 of 1):");
  }
}

}  // namespace
}  // namespace tovrik
