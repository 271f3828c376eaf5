// The ZIP writer: archives read back by the program's own reader and by Info-ZIP
// (unzip -t, unzip -p, zipinfo), the records it writes field by field, its
// refusals, and DOS dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>

#include "archive/UnZipper.h"
#include "archive/ZipArchive.h"
#include "archive/ZipWriter.h"
#include "platform/Crc.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct TMember {
  std::string Name;
  std::string Data;
  uint32_t DosDateTime;
};

std::string Random(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Reply-file-like data: 128-byte blocks of text and spaces, zero fill at the end.
std::string Blocks(size_t replies) {
  std::string s(128, ' ');
  for (size_t i = 0; i < replies; ++i) {
    std::string text = "Reply " + std::to_string(i) + "\r\nSome words about the picnic.\r\n";
    s += std::string(128, ' ') + text + std::string(128 - text.size(), '\0');
  }
  return s;
}

std::string WriteArchive(const std::vector<TMember>& members) {
  TMemoryStream out;
  TZipWriter zip(out);
  for (const TMember& m : members) {
    TMemoryStream data(m.Data);
    zip.AddDeflated(m.Name, data, m.DosDateTime);
  }
  zip.Finish();
  return out.Text();
}

// Every member's data as the program's reader extracts it.
std::vector<std::string> ReadBack(TZipArchive& archive) {
  std::vector<std::string> data;
  for (int i = 0; i < archive.Count(); ++i) {
    TMemoryStream out;
    ExtractItemToStream(archive, archive.Item(i), out);
    data.push_back(out.Text());
  }
  return data;
}

constexpr uint32_t kMay6th2024 = (uint32_t{(44u << 9) | (5u << 5) | 6u} << 16) | (12u << 11) | (34u << 5) | 28u;

TEST(ZipWriter, MembersReadBackWithTheirRecords) {
  const std::vector<TMember> members = {
      {"EMPTY.MSG", "", kMay6th2024},
      {"ONE.MSG", "x", kMay6th2024},
      {"OWL.MSG", Blocks(3), kMay6th2024 + 1},
      {"NOISE.BIN", Random(300 * 1024, 7), 0x00210000},  // incompressible, several chunks each way
      {"SAME.TXT", std::string(3 * 1024 * 1024, 'a'), kMay6th2024},
      {"CAF\x82/B.MSG", Blocks(1), kMay6th2024},  // code page 437 byte and a level
  };
  TempDir dir;
  const std::string bytes = WriteArchive(members);
  WriteFile(dir / "t.zip", bytes);

  TZipArchive archive((dir / "t.zip").string());
  archive.LoadDirectory();
  ASSERT_EQ(archive.Count(), static_cast<int>(members.size()));
  EXPECT_EQ(archive.Footer().TotalEntries, members.size());
  EXPECT_EQ(archive.Footer().EntriesOnDisk, members.size());
  EXPECT_EQ(archive.Footer().ZipfileCommentLength, 0);
  EXPECT_EQ(static_cast<size_t>(archive.Footer().DirectoryOffset) + archive.Footer().DirectorySize + 22, bytes.size());
  const std::vector<std::string> data = ReadBack(archive);
  for (size_t i = 0; i < members.size(); ++i) {
    const TMember& m = members[i];
    const TZipItem& item = archive.Item(static_cast<int>(i));
    SCOPED_TRACE(item.Name());
    EXPECT_EQ(data[i], m.Data);
    EXPECT_EQ(item.StoredName(), m.Name);
    EXPECT_EQ(item.Method(), 8);
    EXPECT_EQ(item.Crc32(), Crc32(m.Data.data(), m.Data.size()));
    EXPECT_EQ(item.UncompressedSize(), static_cast<int32_t>(m.Data.size()));
    EXPECT_EQ(item.DosDateTime(), m.DosDateTime);
    EXPECT_EQ(item.Header().HostSystem(), 0) << "MS-DOS host: names are code page 437";
    EXPECT_EQ(item.VersionNeeded(), 20);
    EXPECT_FALSE(item.IsEncrypted());
    EXPECT_EQ(item.ExternalFileAttributes(), 0x20u);
    // The local header was completed after the data: it agrees with the central one.
    const TZipLocalFileHeader local = archive.ReadLocalHeader(item);
    EXPECT_FALSE(local.HasDataDescriptor());
    EXPECT_EQ(local.Crc32, item.Crc32());
    EXPECT_EQ(local.CompressedSize, item.CompressedSize());
    EXPECT_EQ(local.UncompressedSize, item.UncompressedSize());
    EXPECT_EQ(local.FileName, m.Name);
    EXPECT_EQ(local.DosDateTime(), m.DosDateTime);
  }
  EXPECT_EQ(archive.Item(5).Name(), "CAFé/B.MSG");
  EXPECT_LT(archive.Item(4).CompressedSize(), 10 * 1024) << "deflated";
  EXPECT_LT(archive.Item(2).CompressedSize(), static_cast<int32_t>(members[2].Data.size()) / 2);
}

TEST(ZipWriter, InfoZipFindsTheArchiveSound) {
  TOVRIK_NEED_PEER("Info-ZIP unzip", "unzip", "zipinfo");
  const std::vector<TMember> members = {{"OWL.MSG", Blocks(40), kMay6th2024},
                                        {"NOISE.BIN", Random(100 * 1024, 3), kMay6th2024},
                                        {"EMPTY.MSG", "", kMay6th2024}};
  TempDir dir;
  const fs::path zip = dir / "OWL.REP";
  WriteFile(zip, WriteArchive(members));

  const auto tested = test::Run({"unzip", "-t", zip.string()});
  EXPECT_EQ(tested.ExitCode, 0) << tested.Out << tested.Err;
  EXPECT_NE(tested.Out.find("No errors detected"), std::string::npos) << tested.Out;
  for (const TMember& m : members) {
    const auto piped = test::Run({"unzip", "-p", zip.string(), m.Name});
    EXPECT_EQ(piped.ExitCode, 0) << piped.Err;
    EXPECT_TRUE(piped.Out == m.Data) << m.Name;
  }
  // zipinfo -l: attributes, version and host, sizes, "defN" (deflated, normal),
  // date and time, name.
  const auto info = test::Run({"zipinfo", "-l", zip.string(), "OWL.MSG"});
  EXPECT_EQ(info.ExitCode, 0) << info.Err;
  EXPECT_NE(info.Out.find("2.0 fat"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find(" " + std::to_string(members[0].Data.size()) + " b"), std::string::npos) << info.Out;
  EXPECT_NE(info.Out.find("defN 24-May-06 12:34 OWL.MSG"), std::string::npos) << info.Out;
}

// A stream that takes `room` bytes and then no more, as a full disk does.
class TFullStream : public TMemoryStream {
 public:
  explicit TFullStream(size_t room) : room_(room) {}
  size_t Write(const void* buffer, size_t count) override {
    const size_t n = std::min(count, room_);
    room_ -= n;
    return TMemoryStream::Write(buffer, n);
  }

 private:
  size_t room_;
};

TEST(ZipWriter, RefusesBadNamesAndPassesWriteErrorsOn) {
  TMemoryStream out;
  TZipWriter zip(out);
  for (const std::string& name : {std::string(), std::string("A\0B", 3), std::string(65536, 'n')}) {
    TMemoryStream data(std::string("x"));
    EXPECT_THROW(zip.AddDeflated(name, data, kMay6th2024), EArchiveException) << name.size();
  }
  EXPECT_EQ(out.Size(), 0) << "nothing written for a refused name";
  TMemoryStream data(std::string("x"));
  zip.AddDeflated(std::string(65535, 'n'), data, kMay6th2024);
  zip.Finish();
  TMemoryStream more(std::string("y"));
  EXPECT_THROW(zip.AddDeflated("LATE.MSG", more, kMay6th2024), EArchiveException);

  // A stream that fills up at any point: in a header, in the data, in the directory.
  const size_t full = WriteArchive({{"OWL.MSG", Random(5000, 1), kMay6th2024}}).size();
  for (size_t room : {size_t{0}, size_t{10}, size_t{40}, size_t{2000}, full - 30, full - 1}) {
    TFullStream small(room);
    TZipWriter writer(small);
    TMemoryStream source(Random(5000, 1));
    EXPECT_THROW(
        {
          writer.AddDeflated("OWL.MSG", source, kMay6th2024);
          writer.Finish();
        },
        EStreamWriteError)
        << room;
  }
}

TEST(ZipWriter, DosDateAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto at = [](int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
  };
  struct {
    std::time_t Moment;
    uint32_t Dos;
  } cases[] = {
      {at(2024, 5, 6, 12, 34, 57), kMay6th2024},             // an odd second is taken down
      {at(2024, 5, 6, 12, 34, 56), kMay6th2024},
      {at(1980, 1, 1, 0, 0, 0), 0x00210000},                 // the first DOS moment
      {at(1979, 12, 31, 23, 59, 59), 0x00210000},            // earlier: the first one
      {0, 0x00210000},
      {at(2107, 12, 31, 23, 59, 58), 0xFF9FBF7D},            // the last one
      {at(2108, 1, 1, 0, 0, 0), 0xFF9FBF7D},                 // later: the last one
      {std::numeric_limits<std::time_t>::max(), 0xFF9FBF7D},  // beyond any calendar year
      {std::numeric_limits<std::time_t>::min(), 0x00210000},
      {at(2000, 2, 29, 23, 59, 59), (uint32_t{(20u << 9) | (2u << 5) | 29u} << 16) | (23u << 11) | (59u << 5) | 29u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeToDosDateTime(c.Moment), c.Dos) << c.Moment;
    // What the reader makes of it again: the moment, down to its even second.
    if (c.Moment >= at(1980, 1, 1, 0, 0, 0) && c.Moment <= at(2107, 12, 31, 23, 59, 58)) {
      EXPECT_EQ(DosDateTimeToTime(c.Dos), c.Moment - c.Moment % 2);
    }
  }
}

}  // namespace
}  // namespace tovrik
