// The control file and the index files of a packet directory.
#include <gtest/gtest.h>

#include "qwk/PacketBuilder.h"
#include "qwk/QWKControl.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestPacket;
using test::WriteFile;

// Builds control and index files in temporary directories and checks what the readers make of
// them. ReadControlFile fills a ControlRec or returns false with a reason; FindNdxFile turns a
// conference number into an index file, whose five-byte records CountNdxRecords counts and
// ReadNdxFile returns. Conference numbers stay text throughout, so the string read from the
// control file is also the one used to look for the index, and the lookup has to refuse strings
// that are not plain numbers.
TEST(ControlFile, ReadsABuiltPacket) {
  TempDir work;
  TestPacket p;
  p.BBSName = "Night Owl";
  p.BBSID = "OWL";
  p.ControlName = "control.dat";  // letter case does not matter
  // The inner braces give conference 0 one default message and the other two have none, hence one
  // message in three conferences below.
  p.Conferences = {{"0", "Main Board", {{}}}, {"7", "Seven", {}}, {"12", "Twelve", {}}};
  p.Write(work / "OWLPKT");

  ControlRec info;
  std::string error;
  ASSERT_TRUE(ReadControlFile(work.path(), "OWLPKT", info, error)) << error;
  EXPECT_EQ(info.PacketName, "OWLPKT");
  EXPECT_EQ(info.PacketDir, work / "OWLPKT");
  EXPECT_EQ(info.BBSName, "Night Owl");
  // The whole of line five is kept beside the ID, which is only the part after the comma.
  EXPECT_EQ(info.BBSIDLine, "12345,OWL");
  EXPECT_EQ(info.BBSID, "OWL");
  EXPECT_EQ(info.Sysop, "Joe Sysop, Sysop");
  EXPECT_EQ(info.TotalMessages, 1);
  EXPECT_EQ(info.ConferenceCount, 3);
  ASSERT_EQ(info.Conferences.size(), 3u);
  EXPECT_EQ(info.Conferences[1].Number, "7");
  EXPECT_EQ(info.Conferences[1].Name, "Seven");
  EXPECT_EQ(info.Conferences[2].Name, "Twelve");
  EXPECT_EQ(info.DroppedConferences, 0);
}

// The nine header lines, then lines 10 and 11 and whatever follows.
std::string Control(const std::string& line5, const std::string& rest) {
  return "BBS\r\nCity\r\nPhone\r\nSysop\r\n" + line5 + "\r\n01-02-94\r\nUSER\r\n\r\n0\r\n" + rest;
}

TEST(ControlFile, LineElevenZeroMeansOneConferenceAndLineFiveMayLackAComma) {
  TempDir dir;
  WriteFile(dir / "CONTROL.DAT", Control("LONEID  ", "5\r\n0\r\n0\r\nOnly\r\nHELLO\r\n"));
  ControlRec info;
  std::string error;
  ASSERT_TRUE(ReadControlFile(dir.path(), info, error)) << error;
  EXPECT_EQ(info.BBSID, "LONEID");
  EXPECT_EQ(info.ConferenceCount, 1);
  ASSERT_EQ(info.Conferences.size(), 1u);
  EXPECT_EQ(info.Conferences[0].Number, "0");
  EXPECT_EQ(info.Conferences[0].Name, "Only");
}

TEST(ControlFile, KeepsTheFirst2000Conferences) {
  TempDir dir;
  std::string rest = "0\n2001\n";  // 2002 conferences, LF line ends
  for (int i = 0; i < 2000; ++i) rest += std::to_string(i) + "\nConf " + std::to_string(i) + "\n";
  WriteFile(dir / "CONTROL.DAT", Control("1,BIG", rest));  // the last two pairs are absent
  ControlRec info;
  std::string error;
  ASSERT_TRUE(ReadControlFile(dir.path(), info, error)) << error;
  EXPECT_EQ(info.ConferenceCount, 2002);
  EXPECT_EQ(info.Conferences.size(), 2000u);
  EXPECT_EQ(info.DroppedConferences, 2);
  EXPECT_EQ(info.Conferences.back().Name, "Conf 1999");
}

TEST(ControlFile, MalformedFilesFailWithAReason) {
  struct Case {
    const char* what;
    std::string text;  // empty: no control file at all
    const char* reason;
  } cases[] = {
      {"no control file", "", "No control file"},
      {"empty file", "\x1A", "ends early: line 2"},
      {"ends in the header", "BBS\r\nCity\r\nPhone\r\nSysop\r\n", "ends early: line 5"},
      {"no line 10", Control("1,X", ""), "line 10"},
      {"line 10 not numeric", Control("1,X", "lots\r\n0\r\n0\r\nA\r\n"), "Line 10"},
      {"line 11 missing", Control("1,X", "3\r\n"), "line 11"},
      {"line 11 not numeric", Control("1,X", "3\r\nthree\r\n"), "Line 11"},
      {"line 11 with junk", Control("1,X", "3\r\n2x\r\n"), "Line 11"},
      {"line 11 below -1", Control("1,X", "3\r\n-2\r\n"), "Line 11"},
      {"line 11 beyond 32 bits", Control("1,X", "3\r\n99999999999\r\n"), "Line 11"},
      {"ends before a name", Control("1,X", "3\r\n1\r\n0\r\nMain\r\n1\r\n"), "conference 2 of 2"},
      // conference-number lines left out: the names are taken for numbers and run out
      {"numbers left out", Control("1,X", "3\r\n1\r\nMain\r\nOther\r\n"), "conference 2 of 2"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.text.empty()) WriteFile(dir / "CONTROL.DAT", c.text);
    ControlRec info;
    std::string error;
    EXPECT_FALSE(ReadControlFile(dir.path(), info, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

TEST(ControlFile, PacketNameIsASingleName) {
  TempDir work;
  ControlRec info;
  std::string error;
  // The name has to be one directory directly under the work directory. An empty name would mean
  // the work directory itself, and the others climb out of it or go deeper.
  for (const char* name : {"", "..", "a/b", "../x"}) {
    EXPECT_FALSE(ReadControlFile(work.path(), name, info, error)) << name;
  }
}

TEST(ControlFile, RealControlFiles) {
  // One record serves both reads. The second expects 184 conferences, not 5 + 184, so a read has
  // to replace what the record held.
  ControlRec info;
  std::string error;

  const fs::path maximus = test::FixturePath("qwk-real/maximus-1994");
  ASSERT_TRUE(fs::exists(maximus)) << maximus;
  ASSERT_TRUE(ReadControlFile(maximus, info, error)) << error;
  EXPECT_EQ(info.BBSName, "Benden Weyr, Pern, Sagittarius Sector");
  EXPECT_EQ(info.BBSID, "Benden");
  ASSERT_EQ(info.Conferences.size(), 5u);
  EXPECT_EQ(info.Conferences[0].Number, "1");
  EXPECT_EQ(info.Conferences[4].Name, "Stoon.Sysop");

  ASSERT_TRUE(ReadControlFile(test::FixturePath("qwk-real/abutre2-empty"), info, error)) << error;
  EXPECT_EQ(info.BBSID, "ABUTRE2");
  EXPECT_EQ(info.ConferenceCount, 184);
  ASSERT_EQ(info.Conferences.size(), 184u);
  EXPECT_EQ(info.Conferences[0].Name, "E-mail");
  EXPECT_EQ(info.Conferences[1].Number, "1001");
}

TEST(IndexFiles, FoundWithLeadingZerosAndAnyLetterCase) {
  TempDir dir;
  WriteFile(dir / "007.ndx", std::string(12, '\0'));   // 2 records and 2 bytes
  WriteFile(dir / "00012.NDX", std::string(5, '\0'));
  WriteFile(dir / "3.ndx", "");
  WriteFile(dir / "0003.NDX", std::string(10, '\0'));  // 3.ndx comes first
  WriteFile(dir / "4001.Ndx", std::string(20, '\0'));

  struct Case {
    const char* number;
    const char* file;  // nullptr: no index file
    int64_t records;
  } cases[] = {
      {"7", "007.ndx", 2},   {"007", "007.ndx", 2}, {"12", "00012.NDX", 1}, {"3", "3.ndx", 0},
      {"4001", "4001.Ndx", 4}, {"8", nullptr, 0},   {"07", "007.ndx", 2},   {"0007", nullptr, 0},
  };
  // Zeros may be added in front of the number asked for but not taken away: "7" and "07" find
  // 007.ndx, "0007" does not. For "3" the count of 0 comes from the empty 3.ndx, not from the two
  // records in 0003.NDX.
  for (const auto& c : cases) {
    const auto found = FindNdxFile(dir.path(), c.number);
    if (c.file) {
      ASSERT_TRUE(found) << c.number;
      EXPECT_EQ(found->filename(), c.file) << c.number;
    } else {
      EXPECT_FALSE(found) << c.number;
    }
    // A count of 0 stands for an empty index as well as for none; only FindNdxFile tells them
    // apart.
    EXPECT_EQ(CountNdxRecords(dir.path(), c.number), c.records) << c.number;
  }
}

TEST(IndexFiles, NumbersFromThePacketNeverLeadOutOfItsDirectory) {
  TempDir top;
  const fs::path packet = top / "PKT";
  fs::create_directories(packet / "sub");
  WriteFile(top / "7.NDX", std::string(5, '\0'));      // beside the packet
  WriteFile(packet / "sub" / "1.NDX", std::string(5, '\0'));
  WriteFile(packet / " 5.NDX", std::string(5, '\0'));
  fs::create_symlink(top / "7.NDX", packet / "9.NDX");  // a link out of the packet
  fs::create_directory(packet / "6.NDX");               // not a file

  // Several of these would reach something that exists if merely joined to the path: "sub/1" and "
  // 5" name real files, "9" is the link, "6" the directory. "/7" is absolute, and joining an
  // absolute path drops the packet directory altogether.
  for (const char* number : {"../7", "..", "sub/1", "/7", "", " 5", "5 ", "-1", "9", "6", "+7"}) {
    EXPECT_FALSE(FindNdxFile(packet, number)) << '"' << number << '"';
    EXPECT_EQ(CountNdxRecords(packet, number), 0) << '"' << number << '"';
  }
  EXPECT_FALSE(FindPacketFile(packet, "../7.NDX"));
  EXPECT_FALSE(FindPacketFile(packet, "sub"));
}

TEST(IndexFiles, RecordsInFileOrderUpToTheLimit) {
  TempDir dir;
  std::string ndx;
  // Each record is four bytes of block number and one more byte. Three of them and "xyz" make 18
  // bytes: 3 records and 3 bytes over.
  for (int block : {2, 300, 8000}) {
    const auto b = test::MbfBytes(block);
    ndx.append(reinterpret_cast<const char*>(b.data()), 4);
    ndx += '\x09';
  }
  WriteFile(dir / "9.NDX", ndx + "xyz");  // a partial record at the end is ignored

  const NdxContents all = ReadNdxFile(dir / "9.NDX", "9");
  ASSERT_EQ(all.Records.size(), 3u);
  EXPECT_FALSE(all.Truncated);
  EXPECT_EQ(all.Records[0].BlockNumber, 2);
  EXPECT_EQ(all.Records[1].BlockNumber, 300);
  EXPECT_EQ(all.Records[2].BlockNumber, 8000);
  EXPECT_EQ(all.Records[2].Conference, "9");

  const NdxContents two = ReadNdxFile(dir / "9.NDX", "9", 2);
  EXPECT_EQ(two.Records.size(), 2u);
  EXPECT_TRUE(two.Truncated);
  // A limit equal to the number of records cuts nothing off, and the partial record behind them
  // does not count as more.
  const NdxContents three = ReadNdxFile(dir / "9.NDX", "9", 3);
  EXPECT_FALSE(three.Truncated);

  // Reading a missing file throws, whereas counting the records of a missing index gives 0.
  EXPECT_THROW(ReadNdxFile(dir / "missing.NDX", "1"), EQwkError);
}

}  // namespace
}  // namespace tovrik
