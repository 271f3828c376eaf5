// The archive directory: kind detection, the end-record search, loading the
// central directory, item names and the item list.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/ZipArchive.h"
#include "archive/ZipTypes.h"
#include "support/TestSupport.h"
#include "ZipTestArchive.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::BuildZip;
using test::FixturePath;
using test::Stored;
using test::TempDir;
using test::TTestZip;

// fs::canonical gives the absolute path that TZipArchive insists on, and throws if the fixture
// does not exist, so a missing file shows up here and not as an archive error.
std::string Fixture(const std::string& name) { return fs::canonical(FixturePath("zip/" + name)).string(); }

// Writes the bytes to a file in the directory and returns its absolute path.
std::string Place(const TempDir& dir, const std::string& name, const std::string& bytes) {
  test::WriteFile(dir / name, bytes);
  return (dir / name).string();
}

// ---- the directories of the fixtures, as their sidecars list them ----

struct TListedItem {
  // The tables below fill these fields by position, so their order is part of the data format.
  const char* Name;
  // ZIP compression method: 0 is stored, where Size and Packed agree, 8 is deflate and 12 is
  // bzip2.
  uint8_t Method;
  int32_t Size;
  int32_t Packed;
  uint32_t Crc;
};

struct TListedArchive {
  const char* File;
  // In the order of the central directory, since ItemsAsListed compares by index.
  std::vector<TListedItem> Items;
};

class ZipFixtureDirectory : public testing::TestWithParam<TListedArchive> {};

// Runs once for each TListedArchive below. Loading reports what the directory says even for items
// with a bad checksum, an unusual method or encryption.
TEST_P(ZipFixtureDirectory, ItemsAsListed) {
  const TListedArchive& expected = GetParam();
  TZipArchive archive(Fixture(expected.File));
  archive.LoadDirectory();
  EXPECT_EQ(archive.Status(), TArchiveStatus::asIdle);
  // Fatal on mismatch, because the loop indexes expected.Items up to archive.Count().
  ASSERT_EQ(archive.Count(), static_cast<int>(expected.Items.size()));
  for (int i = 0; i < archive.Count(); ++i) {
    const TZipItem& item = archive.Item(i);
    const TListedItem& want = expected.Items[static_cast<size_t>(i)];
    SCOPED_TRACE(want.Name);
    EXPECT_EQ(item.Name(), want.Name);
    EXPECT_EQ(item.Method(), want.Method);
    EXPECT_EQ(item.UncompressedSize(), want.Size);
    EXPECT_EQ(item.CompressedSize(), want.Packed);
    EXPECT_EQ(item.Crc32(), want.Crc);
    // A freshly loaded item carries no pending action and no tag.
    EXPECT_EQ(item.Action, TArchiveAction::aaNone);
    EXPECT_FALSE(item.Tagged);
  }
}

// The lambda at the end turns the file name into the test name, which gtest requires to be unique
// and free of characters such as the dot.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ZipFixtureDirectory,
    testing::Values(
        TListedArchive{"structure.zip",
                       {{"A.TXT", 8, 99, 37, 0x2007670e},
                        {"README", 8, 664, 288, 0x26378e55},
                        {"EMPTY.TXT", 0, 0, 0, 0},
                        {"STORED.DAT", 0, 896, 896, 0xb3f7054f},
                        {"SUB/", 0, 0, 0, 0},
                        {"SUB/A.TXT", 8, 183, 59, 0x1a85e502}}},
        TListedArchive{"badcrc.zip",
                       {{"GOOD1.TXT", 8, 210, 26, 0x41e7564c},
                        {"BAD.DAT", 0, 570, 570, 0x8bf8413f},
                        {"GOOD2.TXT", 8, 440, 52, 0x491369dc}}},
        TListedArchive{"comment.zip", {{"HELLO.TXT", 8, 176, 49, 0xc70175ee}}},
        TListedArchive{"comment-fake-eocd.zip", {{"HELLO.TXT", 8, 176, 49, 0xc70175ee}}},
        TListedArchive{"unsupported.zip",
                       {{"FIRST.TXT", 8, 330, 40, 0xd8fb7b53},
                        {"BZIP2.TXT", 12, 880, 124, 0xd7b6f9f1},
                        {"SECRET.TXT", 8, 530, 71, 0x41d4b147},
                        {"LAST.TXT", 8, 320, 39, 0xf5f2543b}}},
        TListedArchive{"mzstub.zip", {{"A.TXT", 8, 99, 37, 0x2007670e}, {"README", 8, 664, 288, 0x26378e55}}},
        TListedArchive{"datadesc.zip",
                       {{"A.TXT", 8, 99, 37, 0x2007670e}, {"README", 8, 664, 288, 0x26378e55}}}),
    [](const auto& info) { return test::FixtureTestName(info.param.File); });

TEST(ZipArchive, StructureNamesFlagsAndLocalHeaders) {
  TZipArchive archive(Fixture("structure.zip"));
  archive.LoadDirectory();
  EXPECT_EQ(archive.Item(5).DiskName(), "SUB/A.TXT");
  // The trailing slash of a directory entry stays part of its name.
  EXPECT_EQ(archive.Item(4).Name(), "SUB/");
  // Items are found by name whatever the case, through the hash index.
  EXPECT_EQ(archive.Items().Find("sub/a.txt"), &archive.Item(5));
  EXPECT_EQ(archive.Items().Find("readme"), &archive.Item(1));
  // An unknown name gives a null pointer, not an exception.
  EXPECT_EQ(archive.Items().Find("NOPE"), nullptr);

  // The local header leaves the stream on the first data byte of the item.
  TZipLocalFileHeader local = archive.ReadLocalHeader(archive.Item(3));
  EXPECT_EQ(local.FileName, "STORED.DAT");
  // The local header of STORED.DAT starts at 435, after three earlier items of header, name and
  // data: 30+5+37, 30+6+288 and 30+9+0. Its own fixed part takes 30 bytes and its name 10, so the
  // data begins at 475.
  EXPECT_EQ(archive.Stream().Position(), 435 + 30 + 10);
}

TEST(ZipArchive, EncryptedAndDataDescriptorFlags) {
  TZipArchive archive(Fixture("unsupported.zip"));
  archive.LoadDirectory();
  EXPECT_FALSE(archive.Item(0).IsEncrypted());
  EXPECT_TRUE(archive.Item(2).IsEncrypted());
  // This flag is read from the local header, so the call also proves that the header of an
  // encrypted item can be read.
  EXPECT_TRUE(archive.ReadLocalHeader(archive.Item(2)).HasDataDescriptor());
  EXPECT_EQ(archive.Item(2).DictionarySize(), 0u);  // only imploded items have one
}

TEST(ZipArchive, ExecutableStubInFront) {
  TZipArchive archive(Fixture("mzstub.zip"));
  archive.LoadDirectory();
  EXPECT_TRUE(archive.IsExecutable());
  EXPECT_EQ(archive.StubSize(), 512);
  // Reading the right name shows that the item's header is found behind the 512-byte stub.
  EXPECT_EQ(archive.ReadLocalHeader(archive.Item(0)).FileName, "A.TXT");

  TempDir dir;
  // Detection depends on the extension as well as the content, so the fixtures are copied under
  // .EXE names.
  fs::copy_file(Fixture("mzstub.zip"), dir / "STUB.EXE");
  EXPECT_EQ(DetectArchiveKind((dir / "STUB.EXE").string()), akZipSelfExtracting);
  fs::copy_file(Fixture("structure.zip"), dir / "PLAIN.EXE");
  EXPECT_EQ(DetectArchiveKind((dir / "PLAIN.EXE").string()), akUnknown);  // no "MZ" in front
}

// The figures match the ELF hash modulo 1021. For "A.TXT" the hash is 0x4439D4, or 4471252, which
// leaves 293.
TEST(ZipArchive, ItemListHashIsElfHashOfUpperCasedName) {
  // Reference values computed independently of this code.
  EXPECT_EQ(TArchiveList::BucketOf("A.TXT"), 293u);
  // Given in lower case but hashed as "SUB/A.TXT": 0x05346144, or 87318852, leaves 890. Without
  // the upper-casing, Find could not ignore case.
  EXPECT_EQ(TArchiveList::BucketOf("sub/a.txt"), 890u);
  EXPECT_EQ(TArchiveList::BucketOf("abcdefghijklmnop"), 401u);  // exercises the high-nibble fold
}

TEST(ZipArchive, LaterItemOfTheSameNameIsFoundFirst) {
  TempDir dir;
  TTestZip zip;
  // The names differ only in case, so they share a bucket and count as equal. Both items stay in
  // the list, and the lookup returns the second although the first matches the spelling exactly.
  zip.Entries = {Stored("A.TXT", "one"), Stored("a.txt", "two")};
  TZipArchive archive(Place(dir, "t.zip", BuildZip(zip)));
  archive.LoadDirectory();
  EXPECT_EQ(archive.Items().Find("A.TXT"), &archive.Item(1));
}

// ---- item names ----

TEST(ZipArchive, NamesByHostSystem) {
  struct Case {
    // The high byte is the host system, 0 for MS-DOS and 3 for Unix; the low byte 0x14 is version
    // 2.0. Only the host differs between the cases.
    uint16_t made_by;
    std::string stored;
    std::string name;
  } cases[] = {
      {0x0014, "\x84", "\xC3\xA4"},                // MS-DOS host: code page 437 "ä"
      {0x0314, "\x84", "\xC3\xA4"},                // Unix host, not UTF-8: code page 437 as well
      {0x0314, "\xC3\xA4", "\xC3\xA4"},            // Unix host, valid UTF-8: unchanged
      {0x0014, "\xC3\xA4", "\xE2\x94\x9C\xC3\xB1"},  // MS-DOS host: the same bytes are two OEM characters
      {0x0314, std::string("AB\0CD", 5), "AB"},    // up to the first zero byte
  };
  TempDir dir;
  TTestZip zip;
  for (const Case& c : cases) {
    // Entries are added in the order of the cases, so index i below addresses both.
    zip.Entries.push_back(Stored(c.stored, "x"));
    zip.Entries.back().VersionMadeBy = c.made_by;
  }
  TZipArchive archive(Place(dir, "names.zip", BuildZip(zip)));
  archive.LoadDirectory();
  ASSERT_EQ(archive.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    // The stored name keeps its raw bytes, including the zero byte and the "CD" behind it in the
    // last case; only Name() converts and cuts.
    EXPECT_EQ(archive.Item(i).StoredName(), cases[i].stored) << i;
    EXPECT_EQ(archive.Item(i).Name(), cases[i].name) << i;
  }
}

// ---- the end-record search ----

TEST(ZipFindDirectoryEnd, FastPathAndComments) {
  for (const char* name : {"structure.zip", "comment.zip", "comment-fake-eocd.zip"}) {
    SCOPED_TRACE(name);
    std::string bytes = test::ReadFile(FixturePath(std::string("zip/") + name));
    TMemoryStream stream(bytes);
    int64_t at = FindDirectoryEnd(stream);
    // Fatal, because the position is used as an index into bytes below.
    ASSERT_GE(at, 0);
    // On success the stream is left at the start of the record found.
    EXPECT_EQ(stream.Position(), at);
    // The real record: its comment runs exactly to the end of the file.
    uint16_t comment = static_cast<uint8_t>(bytes[at + 20]) | (static_cast<uint8_t>(bytes[at + 21]) << 8);
    // The record has 22 fixed bytes, the last two holding the comment length with the low byte
    // first.
    EXPECT_EQ(at + 22 + comment, static_cast<int64_t>(bytes.size()));
  }
}

TEST(ZipFindDirectoryEnd, EveryCommentLengthAroundTheWindowSeams) {
  // Records ending just before, across and after the seams of the 512, 1024
  // and 2048-byte windows.
  std::vector<int> lengths;
  // The seams lie 512, 1514 and 3540 bytes before the end of the file; the later two allow for
  // windows that overlap by 22 bytes, the size of a record.
  for (int seam : {512, 512 + 1024 - 22, 512 + 1024 + 2048 - 44}) {
    // A record starts 22 plus the comment length before the end, so subtracting 22 puts its start
    // within 30 bytes either side of the seam. For the first seam the comment lengths run from 460
    // to 520.
    for (int d = -30; d <= 30; ++d) lengths.push_back(seam - 22 + d);
  }
  for (int comment_length : lengths) {
    TTestZip zip;
    zip.Entries = {Stored("A", "a")};
    zip.Comment = std::string(static_cast<size_t>(comment_length), 'c');
    std::string bytes = BuildZip(zip);
    TMemoryStream stream(bytes);
    EXPECT_EQ(FindDirectoryEnd(stream), static_cast<int64_t>(bytes.size()) - 22 - comment_length)
        << "comment length " << comment_length;
  }
}

TEST(ZipFindDirectoryEnd, FakeRecordsInTheComment) {
  TTestZip zip;
  zip.Entries = {Stored("A", "a")};
  // A record signature whose comment length does not fit is passed over...
  zip.Comment = std::string("xx") + "PK\x05\x06" + std::string(16, '\0') + "\xFF\x7F" + "tail";
  std::string bytes = BuildZip(zip);
  TMemoryStream stream(bytes);
  // The fake claims 0x7FFF comment bytes where only the 4 of "tail" follow, so the search goes on
  // to the real record in front of the comment.
  EXPECT_EQ(FindDirectoryEnd(stream), static_cast<int64_t>(bytes.size() - 22 - zip.Comment.size()));

  // ...one whose comment length fits is taken, being nearer the end.
  zip.Comment = std::string("xx") + "PK\x05\x06" + std::string(16, '\0') + "\x04" + std::string(1, '\0') + "tail";
  bytes = BuildZip(zip);
  TMemoryStream stream2(bytes);
  // Here the fake claims 4 bytes and "tail" is exactly 4 long, so it ends at the end of the file
  // and wins over the real record.
  EXPECT_EQ(FindDirectoryEnd(stream2), static_cast<int64_t>(bytes.size() - 4 - 22));
}

TEST(ZipFindDirectoryEnd, NoRecordRestoresThePosition) {
  // A signature with fewer than 22 bytes, a file larger than the first three windows together, and
  // an empty one.
  for (std::string bytes : {std::string("PK\x05\x06 short"), std::string(5000, 'x'), std::string()}) {
    TMemoryStream stream(bytes);
    // A position other than 0 tells restoring apart from rewinding. For the empty stream it lies
    // beyond the end and is still kept.
    stream.SetPosition(3);
    EXPECT_EQ(FindDirectoryEnd(stream), -1);
    EXPECT_EQ(stream.Position(), 3);
  }
}

// ---- kind detection ----

TEST(ZipDetectArchiveKind, ByExtensionAndContent) {
  TempDir dir;
  TTestZip zip;
  zip.Entries = {Stored("A", "a")};
  std::string good = BuildZip(zip);
  // The extension alone decides for a missing or empty file. Otherwise the content has a say too:
  // text.zip is unknown in spite of its name, and the case of the extension does not matter.
  struct Case {
    const char* name;
    std::string bytes;  // "-" : the file does not exist
    TArchiveKind kind;
  } cases[] = {
      {"good.zip", good, akZip},
      {"GOOD.JAR", good, akZip},
      {"good.qwk", good, akUnknown},  // other extensions are not looked into
      {"text.zip", "just some text, not an archive at all\r\n", akUnknown},
      {"short.zip", "PK\x05\x06", akUnknown},
      {"span.zip", "PK\x07\x08 rest of a spanned part", akZipSpanned},
      {"maybe.zip", "PK00" + good, akZipSpanned},
      {"missing.zip", "-", akZip},
      {"missing.tgz", "-", akGzippedTar},
      {"missing.cab", "-", akCabinet},
      {"missing.txt", "-", akUnknown},
      {"empty.zip", "", akZip},  // empty: by extension alone
      {"data.gz", "\x1F\x8B\x08 gzip data", akGzip},
      {"data.cab", "MSCF cabinet", akCabinet},
  };
  for (const Case& c : cases) {
    std::string path = (dir / c.name).string();
    // An empty string still creates a file, of zero length, which keeps "empty.zip" distinct from
    // the missing ones.
    if (c.bytes != "-") Place(dir, c.name, c.bytes);
    EXPECT_EQ(DetectArchiveKind(path), c.kind) << c.name;
  }
}

// ---- loading ----

TEST(ZipArchive, NameMustBeAbsolute) {
  // The constructor itself throws, before any file is opened by LoadDirectory. A try block is used
  // so that the message and the code can be checked.
  try {
    TZipArchive archive("relative.zip");
    FAIL();
  } catch (const EArchiveException& e) {
    EXPECT_STREQ(e.what(), "Full Path Required");
    EXPECT_EQ(e.ErrorCode(), 0);
  }
}

TEST(ZipArchive, EmptyDirectoryAndSpanningMarkerLoad) {
  TempDir dir;
  TTestZip empty;  // 0 entries, directory offset equal to the record's own
  TZipArchive a(Place(dir, "empty.zip", BuildZip(empty)));
  a.LoadDirectory();
  EXPECT_EQ(a.Count(), 0);

  // "PK00" in front, offsets counted from the file start: an ordinary archive.
  TTestZip spanned;
  spanned.Prefix = "PK00";
  spanned.Entries = {Stored("A", "a"), Stored("B", "b")};
  TZipArchive b(Place(dir, "pk00.zip", BuildZip(spanned)));
  b.LoadDirectory();
  EXPECT_EQ(b.Count(), 2);
  // Bytes in front of the first item do not make an archive executable by themselves.
  EXPECT_FALSE(b.IsExecutable());

  // A directory offset beyond the end record gives an empty list, no error.
  spanned.DirectoryOffset = 0x7FFF0000;
  TZipArchive c(Place(dir, "far.zip", BuildZip(spanned)));
  c.LoadDirectory();
  EXPECT_EQ(c.Count(), 0);
}

TEST(ZipArchive, BrokenDirectoriesRaiseNotAPkZipFile) {
  TempDir dir;
  TTestZip zip;
  zip.Entries = {Stored("A", "a"), Stored("B", "b"), Stored("C", "c")};
  // One off from the real signature 0x02014B50. The second of three headers is broken, so loading
  // stops with one item in the list.
  zip.Entries[1].CentralSignature = 0x02014B51;
  struct Case {
    const char* name;
    std::string bytes;
    int items_kept;
  } cases[] = {
      {"noend.zip", std::string(100, 'x'), 0},
      {"tiny.zip", "PK\x03\x04", 0},
      {"badcentral.zip", BuildZip(zip), 1},  // the items before the bad header stay
      {"misplaced.zip", BuildZip(TTestZip{{Stored("A", "a")}, "", "", -1, 5, -1}), 0},  // directory offset into the data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZipArchive archive(Place(dir, c.name, c.bytes));
    int loaded = 0;
    // Set before loading, since the callback fires from within LoadDirectory.
    archive.OnLoaded = [&] { ++loaded; };
    try {
      archive.LoadDirectory();
      ADD_FAILURE() << "no error";
    } catch (const EZipInvalid& e) {
      EXPECT_STREQ(e.what(), "Invalid file - not a PKZip file");
      EXPECT_EQ(e.ErrorCode(), 28);
    }
    // The callback fires exactly once even though the load ends in an exception, and the status
    // returns to idle.
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(archive.Status(), TArchiveStatus::asIdle);
    EXPECT_EQ(archive.Count(), c.items_kept);
  }
}

TEST(ZipArchive, LoadProgressAndAbort) {
  TempDir dir;
  TTestZip zip;
  for (char c : std::string("ABCD")) zip.Entries.push_back(Stored(std::string(1, c), "x"));
  std::string path = Place(dir, "four.zip", BuildZip(zip));

  TZipArchive archive(path);
  std::vector<int> seen;
  archive.OnProgress = [&](uint8_t p, bool&) { seen.push_back(p); };
  archive.LoadDirectory();
  // Four items report 25 percent steps as they are read, and a closing 100 follows once the loop
  // is done.
  EXPECT_EQ(seen, (std::vector<int>{25, 50, 75, 100, 100}));

  TZipArchive aborted(path);
  // The flag is an output parameter: it stays false at 25 and becomes true at 50, after the second
  // item.
  aborted.OnProgress = [&](uint8_t p, bool& abort) { abort = p >= 50; };
  EXPECT_THROW(aborted.LoadDirectory(), EUserAbort);
  // Unlike a broken directory, which ends in asIdle, an abort leaves the archive marked invalid.
  // The two items read so far remain in the list.
  EXPECT_EQ(aborted.Status(), TArchiveStatus::asInvalid);
  EXPECT_EQ(aborted.Count(), 2);
}

TEST(ZipArchive, LocalHeaderWithWrongSignature) {
  TempDir dir;
  TTestZip zip;
  zip.Entries = {Stored("A", "a")};
  zip.Entries[0].LocalSignature = 0x04034B51;
  TZipArchive archive(Place(dir, "badlocal.zip", BuildZip(zip)));
  // Loading succeeds because it does not check local headers; the wrong signature is noticed only
  // when ReadLocalHeader reaches it.
  archive.LoadDirectory();
  EXPECT_THROW(archive.ReadLocalHeader(archive.Item(0)), EZipInvalid);
}

TEST(ZipDosDateTime, LocalTimeOfTheFields) {
  std::tm tm{};
  // tm_year counts from 1900, so 80 is 1980, the year a DOS date counts from.
  tm.tm_year = 80;
  tm.tm_mday = 1;
  // Lets mktime work out whether daylight saving time applies, as the expected value is local
  // time.
  tm.tm_isdst = -1;
  EXPECT_EQ(DosDateTimeToTime((uint32_t{(0 << 9) | (1 << 5) | 1} << 16) | 0), std::mktime(&tm));
  std::tm later{};
  later.tm_year = 124;
  // tm months start at 0 and DOS months at 1, so June is 5 here and 6 in the packed value.
  later.tm_mon = 5;
  later.tm_mday = 1;
  later.tm_hour = 12;
  later.tm_min = 34;
  later.tm_sec = 56;
  later.tm_isdst = -1;
  // The date fills the high 16 bits: 44 years after 1980 is 2024, then month and day. The time
  // fills the low 16 bits, with seconds in units of two, so 28 stands for 56.
  uint32_t dos = (uint32_t{(44 << 9) | (6 << 5) | 1} << 16) | ((12 << 11) | (34 << 5) | 28);
  EXPECT_EQ(DosDateTimeToTime(dos), std::mktime(&later));
  EXPECT_EQ(DosDateTimeToTime(0), std::nullopt);  // month 0, day 0
}

}  // namespace
}  // namespace tovrik
