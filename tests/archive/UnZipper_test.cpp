// The extraction driver and the unzipper component: choosing items, target
// paths, decoding through a temporary file, CRC, time and mode, progress and
// the reporting of failed items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "platform/Crc.h"
#include "archive/UnZipper.h"
#include "archive/ZipCipher.h"
#include "support/TestSupport.h"
#include "ZipTestArchive.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::BuildZip;
using test::FixturePath;
using test::ReadFile;
using test::Stored;
using test::TempDir;
using test::TTestEntry;
using test::TTestZip;

struct TFailure {
  std::string Name;
  TErrorClass Class;
  int Code;
  std::string Message;
};

// One unzipper set up as the packet opener uses it, with a record of failures.
class UnZip : public testing::Test {
 protected:
  UnZip() {
    fs::create_directory(dest);
    z.OnProcessItemFailure = [this](TUnZipper&, TZipItem& item, TProcessType type, TErrorClass c, int code,
                                    const std::string& message) {
      EXPECT_EQ(type, ptExtract);
      failures.push_back({item.Name(), c, code, message});
    };
  }

  std::string Place(const std::string& name, const std::string& bytes) {
    test::WriteFile(tmp / name, bytes);
    return (tmp / name).string();
  }
  void Open(const std::string& path) {
    z.SetBaseDirectory(dest.string());
    z.SetFileName(path);
  }
  // Base directory, file name, extract by mask, release: the packet opener's steps.
  void Run(const std::string& path, const std::string& mask = "*.*") {
    Open(path);
    z.ExtractByMask(mask);
    z.ReleaseArchive();
  }
  void RunZip(const TTestZip& zip, const std::string& mask = "*.*") { Run(Place("t.zip", BuildZip(zip)), mask); }
  std::map<std::string, int> FailureCodes() const {
    std::map<std::string, int> codes;
    for (const TFailure& f : failures) codes[f.Name] = f.Code;
    return codes;
  }
  std::vector<std::string> DestFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      names.push_back(fs::relative(e.path(), dest).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp;
  fs::path dest = tmp / "dest";
  TUnZipper z;
  std::vector<TFailure> failures;
};

std::string Fixture(const std::string& name) { return fs::canonical(FixturePath("zip/" + name)).string(); }

uint32_t FileCrc(const fs::path& path) {
  std::string data = ReadFile(path);
  return Crc32(data.data(), data.size());
}

// ---- the fixtures ----

struct TFixtureVerdict {
  const char* File;
  std::map<std::string, int> Failures;  // item name -> ecArchive code
};

class UnZipFixture : public UnZip, public testing::WithParamInterface<TFixtureVerdict> {};

// Every item lands under its file name with its listed CRC, except the
// ones expected to fail; a CRC-failed item is still written.
TEST_P(UnZipFixture, ItemsExtractOrFailAlone) {
  const TFixtureVerdict& verdict = GetParam();
  Open(Fixture(verdict.File));
  std::map<std::string, uint32_t> crc_by_leaf;  // the last item of a file name wins
  for (int i = 0; i < z.Archive()->Count(); ++i) {
    const TZipItem& item = z.Archive()->Item(i);
    std::string leaf = fs::path(item.Name()).filename().string();
    if (!leaf.empty() && !verdict.Failures.count(item.Name())) crc_by_leaf[leaf] = item.Crc32();
  }
  z.ExtractByMask("*.*");
  z.ReleaseArchive();
  EXPECT_EQ(FailureCodes(), verdict.Failures);
  for (const TFailure& f : failures) EXPECT_EQ(f.Class, ecArchive) << f.Name;
  for (const auto& [leaf, crc] : crc_by_leaf) {
    ASSERT_TRUE(fs::is_regular_file(dest / leaf)) << leaf;
    EXPECT_EQ(FileCrc(dest / leaf), crc) << leaf;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, UnZipFixture,
    testing::Values(TFixtureVerdict{"structure.zip", {}}, TFixtureVerdict{"badcrc.zip", {{"BAD.DAT", 23}}},
                    TFixtureVerdict{"comment.zip", {}}, TFixtureVerdict{"comment-fake-eocd.zip", {}},
                    TFixtureVerdict{"unsupported.zip", {{"BZIP2.TXT", 1}, {"SECRET.TXT", 4}}},
                    TFixtureVerdict{"mzstub.zip", {}}, TFixtureVerdict{"datadesc.zip", {}},
                    TFixtureVerdict{"deflate.zip", {}}, TFixtureVerdict{"deflate64.zip", {}},
                    TFixtureVerdict{"deflate64-long.zip", {}}),
    [](const auto& info) { return test::FixtureTestName(info.param.File); });

TEST_F(UnZip, StoredFixtureItemsByteForByte) {
  Run(Fixture("structure.zip"));
  std::string stored = ReadFile(dest / "STORED.DAT");
  EXPECT_EQ(stored.size(), 896u);
  EXPECT_EQ(Crc32(stored.data(), stored.size()), 0xb3f7054fu);
  EXPECT_EQ(fs::file_size(dest / "EMPTY.TXT"), 0u);
  EXPECT_FALSE(fs::exists(dest / "SUB"));  // the directory entry matches no "*.*"

  failures.clear();
  Run(Fixture("badcrc.zip"));
  ASSERT_TRUE(FailureCodes().count("BAD.DAT"));
  const TFailure& bad = *std::find_if(failures.begin(), failures.end(), [](auto& f) { return f.Name == "BAD.DAT"; });
  EXPECT_EQ(bad.Class, ecArchive);
  EXPECT_EQ(bad.Message, "Failed CRC Check");
  EXPECT_EQ(FileCrc(dest / "BAD.DAT"), 0x64efce20u);  // written as extracted

  failures.clear();
  Run(Fixture("unsupported.zip"));
  EXPECT_EQ(FailureCodes()["BZIP2.TXT"], 1);
  EXPECT_EQ(FailureCodes()["SECRET.TXT"], 4);
  EXPECT_FALSE(fs::exists(dest / "BZIP2.TXT"));
  EXPECT_FALSE(fs::exists(dest / "SECRET.TXT"));
}

// With the password the encrypted fixture item decodes.
TEST_F(UnZip, EncryptedFixtureItemWithPassword) {
  z.Password = "secret";
  Run(Fixture("unsupported.zip"), "SECRET.TXT");
  EXPECT_TRUE(failures.empty()) << failures[0].Message;
  EXPECT_EQ(FileCrc(dest / "SECRET.TXT"), 0x41d4b147u);
}

// ---- choosing items ----

TEST_F(UnZip, SameFileNameInTwoDirectoriesLastOneWins) {
  TTestZip zip;
  zip.Entries = {Stored("A.TXT", "first"), Stored("README", "no dot"), Stored("SUB/", ""),
                 Stored("SUB/A.TXT", "second")};
  RunZip(zip);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(DestFiles(), (std::vector<std::string>{"A.TXT", "README"}));
  EXPECT_EQ(ReadFile(dest / "A.TXT"), "second");
}

TEST(UnZipMask, WildcardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"README", "*.*", true},  {"A.TXT", "*", true},      {"", "*.*", false},      {"", "", true},
      {"A.TXT", "*.TXT", true}, {"A.TXT", "?.TXT", true},  {"AB.TXT", "?.TXT", false}, {"A", "A?", false},
      {"A.TXT", "A*", true},    {"A.TXT", "*X*T", true},   {"A.TXT", "*.DAT", false}, {"AAB", "*AB", true},
      {"ABC", "A*B*C*", true},  {"ABC", "*.", false},      {"A.B.C", "*.C", true},    {"A.TXT", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
}

TEST_F(UnZip, ItemMatchesMask) {
  TTestZip zip;
  zip.Entries = {Stored("a.txt", ""), Stored("SUB/B.DAT", ""), Stored("SUB/", ""), Stored("sub\\deep\\c.txt", "")};
  Open(Place("m.zip", BuildZip(zip)));
  struct Case {
    int item;
    const char* mask;
    bool match;
  } cases[] = {
      {0, "*.*", true},           {0, "*.TXT", true},        {0, "A.txt", true},          {0, "*.DAT;*.TXT", true},
      {0, " *.dat ; a.* ", true}, {0, "SUB\\*.*", false},    {1, "*.*", true},            {1, "sub/*.dat", true},
      {1, "C:\\SUB\\*.*", true},  {1, "\\\\srv\\share\\SUB\\*.*", true}, {1, "X\\*.*", false}, {2, "*.*", false},
      {2, "*", false},            {3, "SUB\\*\\*.TXT", true}, {3, "*.TXT", true},         {3, "SUB\\*.DAT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemMatchesMask(z.Archive()->Item(c.item), c.mask), c.match)
        << z.Archive()->Item(c.item).Name() << " / " << c.mask;
  }
}

TEST(UnZipProgress, ArchivePercent) {
  struct Case {
    int64_t done, total;
    int percent;
  } cases[] = {{1, 5, 20}, {5, 5, 100}, {6, 5, 100}, {0, 0, 0},  {1, -1, 0},
               {2, 3, 66}, {16384000, 16384001, 100}, {20000000, 40000000, 50}};  // large totals in steps of 256
  for (const Case& c : cases) EXPECT_EQ(ArchivePercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

// Records what a meter is told.
class TRecordingMeter : public TMeterLink {
 public:
  void DoProgress(uint8_t percent) override { log.push_back(std::to_string(percent)); }
  void Reset() override { log.push_back("reset"); }
  std::vector<std::string> log;
};

TEST_F(UnZip, MeterSeesLoadingThenOneStepPerItem) {
  TTestZip zip;
  for (char c : std::string("ABCDE")) zip.Entries.push_back(Stored(std::string(1, c) + ".TXT", "x"));
  TRecordingMeter meter;
  z.ArchiveProgressMeter = &meter;
  std::vector<int> events;
  z.OnArchiveProgress = [&](TUnZipper&, uint8_t p, bool&) { events.push_back(p); };
  Open(Place("five.zip", BuildZip(zip)));
  EXPECT_EQ(meter.log, (std::vector<std::string>{"reset", "20", "40", "60", "80", "100", "100"}));
  meter.log.clear();
  z.ExtractByMask("B.TXT");  // progress counts every item, matching or not
  EXPECT_EQ(meter.log, (std::vector<std::string>{"20", "40", "60", "80", "100", "100"}));
  EXPECT_EQ(events.size(), 12u);
  EXPECT_EQ(DestFiles(), std::vector<std::string>{"B.TXT"});
}

// An archive without items: extraction ends at once, with no progress at all.
TEST_F(UnZip, EmptyArchiveExtractsWithoutProgress) {
  TRecordingMeter meter;
  z.ArchiveProgressMeter = &meter;
  Open(Place("empty.zip", BuildZip(TTestZip{})));
  meter.log.clear();
  z.ExtractByMask("*.*");
  EXPECT_TRUE(meter.log.empty());
  EXPECT_TRUE(DestFiles().empty());
}

// ---- opening ----

TEST_F(UnZip, OpeningErrors) {
  std::string text = Place("TEXT.ZIP", "This is a plain text file, not an archive.\r\n");
  std::string empty = Place("EMPTY.ZIP", "");
  TTestZip bad_dir;
  bad_dir.Entries = {Stored("A", "a")};
  bad_dir.Entries[0].CentralSignature = 0;
  std::string unreadable = Place("BADDIR.ZIP", BuildZip(bad_dir));
  std::string good = Place("GOOD.ZIP", BuildZip({Stored("A", "a")}));
  std::string qwk = Place("GOOD.QWK", BuildZip({Stored("A", "a")}));
  struct Case {
    std::string base;
    std::string file;
    const char* message;
    int code;
  } cases[] = {
      {dest.string(), text, "Unhandled Archive Type", 35},
      {dest.string(), qwk, "Unhandled Archive Type", 35},
      {dest.string(), empty, "Invalid Stream", 21},
      {dest.string(), (tmp / "MISSING.ZIP").string(), "File not found", 25},
      {dest.string(), "GOOD.ZIP", "File not found", 25},  // relative, and not in the working directory
      {(tmp / "nowhere").string(), good, "Directory does not exist", 19},
      {dest.string(), unreadable, "Invalid file - not a PKZip file", 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TUnZipper u;
    u.SetBaseDirectory(c.base);
    try {
      u.SetFileName(c.file);
      ADD_FAILURE() << "no error";
    } catch (const EArchiveException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.ErrorCode(), c.code);
    }
  }
  // A relative name of a file that exists: the archive wants a full path.
  TUnZipper u;
  fs::path here = fs::current_path();
  fs::current_path(tmp.path());
  try {
    u.SetFileName("GOOD.ZIP");
    ADD_FAILURE() << "no error";
  } catch (const EArchiveException& e) {
    EXPECT_STREQ(e.what(), "Full Path Required");
  }
  fs::current_path(here);

  // A directory that cannot be read leaves the archive attached.
  TUnZipper v;
  EXPECT_THROW(v.SetFileName(unreadable), EZipInvalid);
  EXPECT_EQ(v.FileName(), unreadable);
  EXPECT_NE(v.Archive(), nullptr);
  v.ReleaseArchive();
  EXPECT_EQ(v.Archive(), nullptr);
}

TEST_F(UnZip, LifecycleWithoutAnArchive) {
  int changes = 0;
  z.OnChange = [&](TUnZipper&) { ++changes; };
  z.ReleaseArchive();
  EXPECT_EQ(changes, 0);
  EXPECT_THROW(z.ExtractByMask("*.*"), ENoArchive);

  std::string path = Place("A.ZIP", BuildZip({Stored("A", "a")}));
  int loads = 0;
  z.OnLoad = [&](TUnZipper&) { ++loads; };
  Open(path);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(loads, 1);
  // The base directory is now validated by the archive.
  EXPECT_THROW(z.SetBaseDirectory((tmp / "nowhere").string()), ENoSuchDirectory);
  z.SetBaseDirectory(dest.string() + "/");
  EXPECT_EQ(z.BaseDirectory(), dest.string());
  z.ReleaseArchive();
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(z.FileName().empty());
  // The file is closed and can be renamed back, as the packet opener does.
  fs::rename(path, tmp / "A.QWK");
  EXPECT_THROW(z.ExtractByMask("*.*"), ENoArchive);
}

// ---- failing items ----

TEST_F(UnZip, FailedItemsLeaveTheirTargetAsItWasAndTheRestGoesOn) {
  TTestEntry newer = Stored("NEWER.TXT", "n");
  newer.VersionNeeded = 45;
  TTestEntry method12 = Stored("BZIP.TXT", "b");
  method12.Method = 12;
  TTestEntry bad_local = Stored("LOCAL.TXT", "l");
  bad_local.LocalSignature = 0x04034B51;
  TTestEntry encrypted = Stored("LOCKED.TXT", std::string(12, 'h') + "data");
  encrypted.Flags = 1;
  TTestZip zip;
  zip.Entries = {newer, Stored("OK1.TXT", "1"), method12, bad_local, encrypted, Stored("OK2.TXT", "2")};
  for (const char* name : {"NEWER.TXT", "BZIP.TXT", "LOCAL.TXT", "LOCKED.TXT"}) test::WriteFile(dest / name, "old");
  RunZip(zip);
  EXPECT_EQ(FailureCodes(),
            (std::map<std::string, int>{{"NEWER.TXT", 1}, {"BZIP.TXT", 2}, {"LOCAL.TXT", 28}, {"LOCKED.TXT", 4}}));
  for (const TFailure& f : failures) EXPECT_EQ(f.Class, ecArchive);
  EXPECT_EQ(DestFiles(), (std::vector<std::string>{"BZIP.TXT", "LOCAL.TXT", "LOCKED.TXT", "NEWER.TXT", "OK1.TXT",
                                                    "OK2.TXT"}));
  for (const char* name : {"NEWER.TXT", "BZIP.TXT", "LOCAL.TXT", "LOCKED.TXT"})
    EXPECT_EQ(ReadFile(dest / name), "old") << name;
}

TEST_F(UnZip, CrcMismatchIsReportedAndTheFileKept) {
  TTestEntry wrong = Stored("WRONG.DAT", "payload");
  wrong.Crc = 0x12345678;
  TTestZip zip;
  zip.Entries = {wrong};
  RunZip(zip);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Code, 23);
  EXPECT_EQ(ReadFile(dest / "WRONG.DAT"), "payload");

  // An archive without a failure callback raises the CRC error instead.
  TZipArchive archive(Place("w.zip", BuildZip(zip)));
  archive.LoadDirectory();
  TMemoryStream out;
  EXPECT_THROW(ExtractItemToStream(archive, archive.Item(0), out), EZipBadCRC);
}

TEST_F(UnZip, MissingDirectoryWithoutCreateDirs) {
  TTestZip zip;
  zip.Entries = {Stored("SUB/A.TXT", "a")};
  z.ExtractOptions = eoRestorePath;
  RunZip(zip);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Code, 19);
  EXPECT_TRUE(DestFiles().empty());

  failures.clear();
  z.ExtractOptions = eoRestorePath | eoCreateDirs;
  RunZip(zip);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ReadFile(dest / "SUB" / "A.TXT"), "a");
}

// "*" and "?" are ordinary characters in directory names here: a base
// directory or a stored directory that has them is used like any other.
TEST_F(UnZip, WildcardCharactersInDirectoryNames) {
  for (const char* base : {"MY?BBS", "ALL*"}) {
    SCOPED_TRACE(base);
    dest = tmp / base;
    fs::create_directory(dest);
    failures.clear();
    z.ExtractOptions = eoCreateDirs;
    RunZip(TTestZip{{Stored("A.TXT", "a"), Stored("B.TXT", "b")}, {}, {}});
    EXPECT_TRUE(failures.empty()) << failures[0].Message;
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"A.TXT", "B.TXT"}));

    z.ExtractOptions = eoCreateDirs | eoRestorePath;
    RunZip(TTestZip{{Stored("S?B/A.TXT", "a"), Stored("S?B/B.TXT", "b")}, {}, {}});
    EXPECT_TRUE(failures.empty()) << failures[0].Message;
    EXPECT_EQ(ReadFile(dest / "S?B" / "B.TXT"), "b");
  }
}

// Deflated data that decodes past the declared size stops the item.
TEST_F(UnZip, ItemThatInflatesPastItsDeclaredSize) {
  const std::string block("\x01\x64\x00\x9B\xFF", 5);  // final stored block: LEN 100, NLEN
  TTestEntry big;
  big.Name = "BOMB.TXT";
  big.Method = 8;
  big.Data = block + std::string(100, 'z');
  big.Uncompressed = 10;
  TTestZip zip;
  zip.Entries = {big, Stored("NEXT.TXT", "n")};
  RunZip(zip);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Message, "Item data larger than its declared size");
  EXPECT_EQ(DestFiles(), std::vector<std::string>{"NEXT.TXT"});
}

// Central records that share bytes: the first item to claim them is extracted,
// every other one fails alone and the rest goes on. Otherwise forty records on
// one local header extract its data forty times.
TEST_F(UnZip, ItemsWhoseBytesOverlapAreRefused) {
  const std::string kOverlap = "Cannot extract file - it overlaps another item (possible zip bomb)";
  // INNER's local header and data as they stand at the start of an archive of
  // INNER alone: placed as OUTER's data, INNER lies inside OUTER.
  const std::string inner_bytes = BuildZip({Stored("INNER.TXT", "inside")}).substr(0, 30 + 9 + 6);
  TTestEntry outer = Stored("OUTER.TXT", inner_bytes);
  TTestEntry inner = Stored("INNER.TXT", "inside");
  inner.LocalOffset = 30 + 9;  // OUTER's first data byte

  struct TCase {
    const char* What;
    std::vector<TTestEntry> Entries;
    std::vector<std::string> Files;
    std::vector<std::string> Refused;
  };
  std::vector<TCase> cases;
  {
    TCase bomb{"forty records on one local header", {Stored("R01", "payload")}, {"OTHER.TXT", "R01"}, {}};
    for (int i = 2; i <= 40; ++i) {
      TTestEntry again = Stored((i < 10 ? "R0" : "R") + std::to_string(i), "payload");
      again.LocalOffset = 0;
      bomb.Entries.push_back(again);
      bomb.Refused.push_back(again.Name);
    }
    bomb.Entries.push_back(Stored("OTHER.TXT", "other"));
    cases.push_back(bomb);
  }
  cases.push_back({"a local header inside the data of the item before", {outer, inner}, {"OUTER.TXT"}, {"INNER.TXT"}});
  cases.push_back({"the same two, the inner one first", {inner, outer}, {"INNER.TXT"}, {"OUTER.TXT"}});

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(dest);
    fs::create_directory(dest);
    failures.clear();
    Open(Place("o.zip", BuildZip(c.Entries)));
    z.ExtractByMask("*.*");
    std::vector<std::string> refused;
    for (const TFailure& f : failures) {
      EXPECT_EQ(f.Message, kOverlap);
      refused.push_back(f.Name);
    }
    EXPECT_EQ(refused, c.Refused);
    EXPECT_EQ(DestFiles(), c.Files);
    // Extracting again: each item keeps its own claim, the others stay refused.
    failures.clear();
    z.ExtractByMask("*.*");
    EXPECT_EQ(failures.size(), c.Refused.size());
    z.ReleaseArchive();
  }
  EXPECT_EQ(ReadFile(dest / "INNER.TXT"), "inside");
}

// A stored item copies only its own bytes: sizes that differ fail the item
// before anything is written, whatever was at its name stays, and the next item
// is whole.
TEST_F(UnZip, StoredItemWhoseSizesDifferFailsAlone) {
  for (int64_t uncompressed : {int64_t{0xFFFFFFFF}, int64_t{3}, int64_t{0}}) {
    SCOPED_TRACE(uncompressed);
    failures.clear();
    test::WriteFile(dest / "SIZES.TXT", "old");
    TTestEntry sizes = Stored("SIZES.TXT", "fifteen bytes!!");  // compressed size 15
    sizes.Uncompressed = uncompressed;
    Run(Place("t.zip", BuildZip({sizes, Stored("NEXT.TXT", "next")})));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Name, "SIZES.TXT");
    EXPECT_EQ(failures[0].Message, "Cannot extract file - stored item sizes differ");
    EXPECT_EQ(ReadFile(dest / "SIZES.TXT"), "old");
    EXPECT_EQ(ReadFile(dest / "NEXT.TXT"), "next");
    EXPECT_EQ(DestFiles(), (std::vector<std::string>{"NEXT.TXT", "SIZES.TXT"}));
  }
}

// A failed item is decoded into its own temporary file: the user's file of the
// same name, or the good copy of an earlier entry of that name, stays as it was.
TEST_F(UnZip, FailedItemsKeepTheFileAtTheirName) {
  TTestEntry corrupt;
  corrupt.Name = "MAIL.DAT";
  corrupt.Method = 8;
  corrupt.Data = "\x07\xff\xff";  // final block of the reserved type 3
  corrupt.Uncompressed = 3;
  TTestEntry too_large;
  too_large.Name = "MAIL.DAT";
  too_large.Method = 8;
  too_large.Data = std::string("\x01\x64\x00\x9B\xFF", 5) + std::string(100, 'z');  // stored block of 100
  too_large.Uncompressed = 10;
  TTestEntry locked = Stored("MAIL.DAT", std::string(12, 'h') + "data");
  locked.Flags = 1;  // encrypted, and no password is set
  locked.Uncompressed = 4;

  const struct {
    const char* What;
    TTestEntry Failing;
    const char* Message;
  } cases[] = {
      {"corrupt deflated data", corrupt, "Inflate error"},
      {"output beyond the declared size", too_large, "Item data larger than its declared size"},
      {"a missing password", locked, "Cannot extract file - invalid password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Over the user's own file.
    failures.clear();
    test::WriteFile(dest / "MAIL.DAT", "the user's file");
    Run(Place("t.zip", BuildZip({c.Failing})));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].Message.find(c.Message), std::string::npos) << failures[0].Message;
    EXPECT_EQ(ReadFile(dest / "MAIL.DAT"), "the user's file");
    // Over the good copy an earlier entry of the same name has just written.
    failures.clear();
    fs::remove(dest / "MAIL.DAT");
    Run(Place("t.zip", BuildZip({Stored("MAIL.DAT", "good copy"), c.Failing})));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(ReadFile(dest / "MAIL.DAT"), "good copy");
    EXPECT_EQ(DestFiles(), std::vector<std::string>{"MAIL.DAT"}) << "no temporary file left";
  }
}

TEST(UnZipMode, ArchiveModesAreLimitedByTheMask) {
  const struct {
    uint32_t External;
    unsigned Umask, Mode;
  } cases[] = {
      {0, 022, 0644},                   // no Unix mode: the usual 0666 under the mask
      {0x01, 002, 0444},                // DOS read-only
      {0100777u << 16, 022, 0755},      // world-writable asked, not granted
      {0100666u << 16, 002, 0664},
      {0100777u << 16, 077, 0700},
      {0100777u << 16, 0, 0777},        // a mask of 0 lets the archive have its way
      {0104777u << 16, 0, 0777},        // never set-ID
      {0100000u << 16, 022, 0400},      // still readable by the owner
      {(0100777u << 16) | 0x01, 022, 0555},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ItemFileMode(c.External, c.Umask), c.Mode) << std::oct << c.External << " " << c.Umask;
  }
}

TEST(UnZipBoundedStream, RefusesToWritePastTheLimit) {
  TMemoryStream out;
  TBoundedStream bounded(out, 10);
  bounded.WriteBuffer("0123456789", 10);
  EXPECT_THROW(bounded.WriteBuffer("x", 1), EItemTooLarge);
  bounded.SetPosition(4);
  bounded.WriteBuffer("abc", 3);  // rewriting inside the limit is fine
  EXPECT_EQ(out.Text(), "0123abc789");
}

// ---- time, mode and what is created ----

TEST_F(UnZip, TimeAndModeOfExtractedFiles) {
  TTestZip zip;
  auto entry = [&](const char* name, uint32_t external) {
    TTestEntry e = Stored(name, name);
    e.External = external;
    zip.Entries.push_back(e);
  };
  entry("PLAIN", 0);
  entry("READONLY", 0x01);
  entry("SETUID", 0104755u << 16);
  entry("SETGIDRO", (0102664u << 16) | 0x01);
  entry("NOPERMS", 0100000u << 16);
  entry("LINK", 0120777u << 16);  // a symbolic link: written as a plain file
  entry("FIFO", 0010644u << 16);
  zip.Entries.push_back(Stored("EMPTY", ""));  // dated 1 January 1980, 00:00
  RunZip(zip);
  ASSERT_TRUE(failures.empty());

  mode_t mask = ::umask(022);
  ::umask(mask);
  // A Unix mode from the archive is limited by the mask and stays readable by the owner.
  auto unix = [mask](unsigned mode) { return (mode & ~mask) | 0400; };
  std::map<std::string, unsigned> modes = {{"PLAIN", 0666 & ~mask},  {"READONLY", 0444 & ~mask},
                                           {"SETUID", unix(0755)},   {"SETGIDRO", unix(0444)},
                                           {"NOPERMS", 0400},        {"LINK", unix(0777)},
                                           {"FIFO", unix(0644)},     {"EMPTY", 0666 & ~mask}};
  for (const auto& [name, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::lstat((dest / name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
  EXPECT_EQ(ReadFile(dest / "LINK"), "LINK");
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  struct stat st {};
  ASSERT_EQ(::stat((dest / "EMPTY").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mtime, std::mktime(&tm));
  // No temporary file is left behind.
  EXPECT_EQ(DestFiles().size(), modes.size());
}

TEST_F(UnZip, MaliciousNamesStayInsideTheBaseDirectory) {
  fs::create_directory(tmp / "outside");
  std::string absolute = (tmp / "outside" / "abs").string();
  const std::vector<std::string> names = {"../x",  "/etc/x" , absolute, "a/../../y", "..", "C:\\z", "sub/..",
                                          "./.",  "d\\..\\..\\w"};
  TTestZip zip;
  for (const std::string& n : names) zip.Entries.push_back(Stored(n, "evil " + n));
  zip.Entries.push_back(Stored("ok/fine.txt", "fine"));

  for (TExtractOptions options : {TExtractOptions{eoCreateDirs}, TExtractOptions{eoCreateDirs | eoRestorePath}}) {
    SCOPED_TRACE(static_cast<int>(options));
    fs::remove_all(dest);
    fs::create_directory(dest);
    failures.clear();
    z.ExtractOptions = options;
    RunZip(zip);
    // Nothing but the archive and the base directory in the scratch folder.
    std::vector<std::string> outside;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      std::string rel = fs::relative(e.path(), tmp.path()).string();
      if (rel != "t.zip" && rel != "outside" && rel.rfind("dest", 0) != 0) outside.push_back(rel);
    }
    EXPECT_TRUE(outside.empty()) << outside[0];
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      EXPECT_TRUE(e.is_regular_file() || e.is_directory()) << e.path();
    }
    if (options & eoRestorePath) {
      // Every name with a way out is refused and reported.
      EXPECT_EQ(DestFiles(), (std::vector<std::string>{"ok", "ok/fine.txt"}));
      EXPECT_EQ(failures.size(), names.size());
    } else {
      // Only the file-name part is used; "." and ".." are refused.
      EXPECT_EQ(DestFiles(), (std::vector<std::string>{"abs", "fine.txt", "w", "x", "y", "z"}));
      EXPECT_EQ(FailureCodes(), (std::map<std::string, int>{{"..", 0}, {"sub/..", 0}, {"./.", 0}}));
    }
  }
}

TEST_F(UnZip, ExistingSymbolicLinksAreNeverFollowed) {
  fs::create_directory(tmp / "outside");
  test::WriteFile(tmp / "outside" / "secret", "untouched");
  fs::create_symlink(tmp / "outside" / "secret", dest / "LINK.TXT");
  fs::create_directory_symlink(tmp / "outside", dest / "sublink");
  TTestZip zip;
  zip.Entries = {Stored("LINK.TXT", "replaced"), Stored("sublink/new.txt", "through")};
  z.ExtractOptions = eoCreateDirs | eoRestorePath;
  RunZip(zip);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "LINK.TXT")));
  EXPECT_EQ(ReadFile(dest / "LINK.TXT"), "replaced");
  EXPECT_EQ(ReadFile(tmp / "outside" / "secret"), "untouched");
  EXPECT_FALSE(fs::exists(tmp / "outside" / "new.txt"));
  EXPECT_EQ(FailureCodes(), (std::map<std::string, int>{{"sublink/new.txt", 0}}));
}

// ---- events ----

TEST_F(UnZip, ConfirmEventsCanSkipAndRedirect) {
  test::WriteFile(dest / "KEEP.TXT", "old");
  test::WriteFile(dest / "MOVE.TXT", "old");
  TTestZip zip;
  zip.Entries = {Stored("KEEP.TXT", "new"), Stored("MOVE.TXT", "new"), Stored("SKIP.TXT", "new")};
  z.OnConfirmProcessItem = [](TUnZipper&, TZipItem& item, TProcessType, bool& confirm) {
    confirm = item.Name() != "SKIP.TXT";
  };
  std::vector<std::string> asked;
  z.OnConfirmOverwrite = [&](TUnZipper&, std::string& name, bool& confirm) {
    asked.push_back(fs::path(name).filename().string());
    if (asked.back() == "KEEP.TXT") confirm = false;
    else name = (dest / "MOVED.TXT").string();
  };
  RunZip(zip);
  EXPECT_EQ(asked, (std::vector<std::string>{"KEEP.TXT", "MOVE.TXT"}));
  EXPECT_EQ(ReadFile(dest / "KEEP.TXT"), "old");
  EXPECT_EQ(ReadFile(dest / "MOVE.TXT"), "old");
  EXPECT_EQ(ReadFile(dest / "MOVED.TXT"), "new");
  EXPECT_FALSE(fs::exists(dest / "SKIP.TXT"));
}

TEST_F(UnZip, CallsWhileBusyAreRefused) {
  TTestZip zip;
  zip.Entries = {Stored("A.TXT", "a"), Stored("B.TXT", "b")};
  std::string path = Place("busy.zip", BuildZip(zip));
  int refused = 0;
  auto try_all = [&](TUnZipper& u) {
    for (auto call : std::vector<std::function<void()>>{
             [&] { u.ReleaseArchive(); }, [&] { u.SetFileName(""); }, [&] { u.SetFileName(path); },
             [&] { u.ExtractByMask("*.*"); }, [&] { u.SetBaseDirectory(tmp.path().string()); }}) {
      try {
        call();
      } catch (const EArchiveException& e) {
        EXPECT_STREQ(e.what(), "Archive is busy");
        ++refused;
      }
    }
  };
  z.OnArchiveProgress = [&](TUnZipper& u, uint8_t, bool&) { try_all(u); };
  Open(path);  // while loading
  EXPECT_EQ(refused, 5 * 3);
  refused = 0;
  z.ExtractByMask("*.*");  // between and after items
  EXPECT_EQ(refused, 5 * 3);
  EXPECT_EQ(DestFiles(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_TRUE(failures.empty());
}

TEST_F(UnZip, AbortFromItemProgressEndsTheExtraction) {
  TTestZip zip;
  zip.Entries = {Stored("A.TXT", std::string(3000, 'a')), Stored("B.TXT", "b")};
  z.OnArchiveItemProgress = [](TUnZipper&, TZipItem&, uint8_t p, bool& abort) { abort = p > 50; };
  Open(Place("abort.zip", BuildZip(zip)));
  EXPECT_THROW(z.ExtractByMask("*.*"), EUserAbort);
  EXPECT_TRUE(DestFiles().empty());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Code, 9);
}

// ---- passwords (the archives are made by the zip tool) ----

class UnZipEncrypted : public UnZip {
 protected:
  void SetUp() override {
    TOVRIK_NEED_PEER("Info-ZIP zip", "zip");
    fs::create_directory(tmp / "in");
    test::WriteFile(tmp / "in" / "PLAIN.TXT", "the secret message");
    path = (tmp / "enc.zip").string();
    // The encryption header is random, and one in 256 headers lets a given wrong
    // password pass the check byte: make archives until the wrong ones used here
    // all fail it.
    for (int attempt = 0; attempt < 20; ++attempt) {
      fs::remove(path);
      auto r = test::Run({"sh", "-c", "cd '" + (tmp / "in").string() + "' && zip -q -0 -X -P secret ../enc.zip PLAIN.TXT"});
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
      if (!AnyWrongPasswordPasses()) return;
    }
    FAIL() << "no archive rejects the wrong passwords";
  }
  bool AnyWrongPasswordPasses() {
    TZipArchive archive(path);
    archive.LoadDirectory();
    TZipLocalFileHeader local = archive.ReadLocalHeader(archive.Item(0));
    uint8_t check = static_cast<uint8_t>(local.HasDataDescriptor() ? local.LastModFileTime >> 8
                                                                   : archive.Item(0).Crc32() >> 24);
    int64_t data = archive.Stream().Position();
    for (const char* wrong : {"bad", "nope", "wrong"}) {
      archive.Stream().SetPosition(data);
      TZipCipher cipher(wrong);
      if (CheckEncryptionHeader(archive.Stream(), cipher, check)) return true;
    }
    return false;
  }
  std::string path;
};

TEST_F(UnZipEncrypted, PasswordsAndRetries) {
  z.Password = "secret";
  Run(path);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ReadFile(dest / "PLAIN.TXT"), "the secret message");
  fs::remove(dest / "PLAIN.TXT");

  // A wrong password asks again, for three attempts in all.
  std::vector<std::string> answers = {"nope", "wrong"};
  int asked = 0;
  z.Password = "bad";
  z.OnNeedPassword = [&](TUnZipper&, std::string& pw) { pw = answers[static_cast<size_t>(asked++) % 2]; };
  Run(path);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(FailureCodes(), (std::map<std::string, int>{{"PLAIN.TXT", 4}}));
  EXPECT_FALSE(fs::exists(dest / "PLAIN.TXT"));

  // The right answer on a second attempt.
  failures.clear();
  answers = {"secret", "secret"};
  asked = 0;
  Run(path);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ReadFile(dest / "PLAIN.TXT"), "the secret message");

  // An empty answer to a repeated question aborts.
  answers = {"", ""};
  Open(path);
  EXPECT_THROW(z.ExtractByMask("*.*"), EUserAbort);
}

}  // namespace
}  // namespace tovrik
