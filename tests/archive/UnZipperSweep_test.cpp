// Damaged archives through the unzipper, as the packet opener drives it: seeded
// mutations of the end record, the central directory and the local headers (and
// a little of the data) of real archives. Whatever the damage, opening fails
// with an archive error or the extraction runs to its end; only plain files
// (and, when paths are kept, directories) land, all inside the destination,
// none with set-ID bits or larger than any declared size, no temporary file is
// left, and an item that fails leaves no file under its name. The suite runs
// under AddressSanitizer, which catches reads outside buffers on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "archive/UnZipper.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::ReadFile;
using test::TempDir;

// A field of a record: offset from the record's start and width in bytes.
struct TField {
  uint32_t Offset, Width;
};
constexpr TField kEndFields[] = {{0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}};
constexpr TField kCentralFields[] = {{0, 4},  {4, 2},  {6, 2},  {8, 2},  {10, 2}, {12, 2}, {14, 2}, {16, 4}, {20, 4},
                                     {24, 4}, {28, 2}, {30, 2}, {32, 2}, {34, 2}, {36, 2}, {38, 4}, {42, 4}};
constexpr TField kLocalFields[] = {{0, 4},  {4, 2},  {6, 2},  {8, 2},  {10, 2}, {12, 2},
                                   {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}};

// Where the records of an archive lie, as the archive code itself reads them.
struct TLayout {
  int64_t End = 0;
  std::vector<int64_t> Central;  // start of each central header
  std::vector<int64_t> Local;    // start of each local header
};

TLayout LayoutOf(const std::string& path) {
  TLayout layout;
  TZipArchive archive(path);
  archive.LoadDirectory();
  layout.End = FindDirectoryEnd(archive.Stream());
  int64_t at = archive.Footer().DirectoryOffset;
  for (int i = 0; i < archive.Count(); ++i) {
    const TZipDirectoryFileHeader& h = archive.Item(i).Header();
    layout.Central.push_back(at);
    at += 46 + h.FileNameLength + h.ExtraFieldLength + h.FileCommentLength;
    layout.Local.push_back(h.RelativeOffsetOfLocalHeader);
  }
  return layout;
}

class TMutator {
 public:
  explicit TMutator(uint32_t seed) : rng_(seed) {}

  std::string Mutate(std::string zip, const TLayout& layout) {
    int count = 1 + static_cast<int>(rng_() % 3);
    for (int k = 0; k < count && !zip.empty(); ++k) {
      switch (rng_() % 10) {
        case 0: case 1: case 2:
          SetField(zip, Pick(layout.Central), kCentralFields);
          break;
        case 3: case 4:
          SetField(zip, Pick(layout.Local), kLocalFields);
          break;
        case 5:
          SetField(zip, layout.End, kEndFields);
          break;
        case 6: {  // a byte in the headers' variable parts or anywhere near them
          int64_t base = rng_() % 2 ? Pick(layout.Central) : Pick(layout.Local);
          Poke(zip, base + 30 + static_cast<int64_t>(rng_() % 40));
          break;
        }
        case 7:
          Poke(zip, static_cast<int64_t>(rng_() % zip.size()));
          break;
        case 8:  // cut short
          zip.resize(rng_() % zip.size());
          break;
        case 9: {  // bytes inserted or removed, shifting every offset after them
          size_t at = rng_() % zip.size();
          if (rng_() % 2) {
            zip.insert(at, std::string(1 + rng_() % 8, static_cast<char>(rng_())));
          } else {
            zip.erase(at, 1 + rng_() % 8);
          }
          break;
        }
      }
    }
    return zip;
  }

 private:
  int64_t Pick(const std::vector<int64_t>& starts) {
    return starts.empty() ? 0 : starts[rng_() % starts.size()];
  }

  void Poke(std::string& zip, int64_t at) {
    if (at < 0 || at >= static_cast<int64_t>(zip.size())) return;
    if (rng_() % 2) {
      zip[static_cast<size_t>(at)] ^= static_cast<char>(1u << (rng_() % 8));
    } else {
      zip[static_cast<size_t>(at)] = static_cast<char>(rng_());
    }
  }

  // Sets one field of the record at `start` to a value that tends to matter:
  // zero, one, all ones, the sign bit, a near neighbour or anything.
  template <size_t N>
  void SetField(std::string& zip, int64_t start, const TField (&fields)[N]) {
    const TField f = fields[rng_() % N];
    const int64_t at = start + f.Offset;
    if (at < 0 || at + f.Width > static_cast<int64_t>(zip.size())) return;
    uint32_t old = 0;
    for (uint32_t i = 0; i < f.Width; ++i) old |= uint32_t{static_cast<uint8_t>(zip[at + i])} << (8 * i);
    const uint32_t all = f.Width == 4 ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t v = 0;
    switch (rng_() % 7) {
      case 0: v = 0; break;
      case 1: v = 1; break;
      case 2: v = all; break;
      case 3: v = (all >> 1) + 1; break;
      case 4: v = old + 1 + rng_() % 64; break;
      case 5: v = old - 1 - rng_() % 64; break;
      case 6: v = static_cast<uint32_t>(rng_()); break;
    }
    for (uint32_t i = 0; i < f.Width; ++i) zip[at + i] = static_cast<char>((v & all) >> (8 * i));
  }

  std::mt19937 rng_;
};

// The leaf the driver writes an item to when stored paths are dropped.
std::string LeafOf(const std::string& name) {
  size_t cut = name.find_last_of("/\\:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

TEST(UnZipperSweep, DamagedHeadersFailCleanlyAndStayInside) {
  const struct {
    const char* File;
    const char* Password;
  } fixtures[] = {
      {"zip/structure.zip", ""},
      {"zip/datadesc.zip", ""},
      {"zip/deflate.zip", ""},
      {"zip/mzstub.zip", ""},
      {"zip/comment-fake-eocd.zip", ""},
      {"zip/badcrc.zip", ""},
      {"zip/unsupported.zip", "secret"},
      {"zip-legacy/commons-compress_SHRUNK.ZIP", ""},
      {"zip-legacy/commons-compress_imploding-4Kdict-2trees.zip", ""},
      {"zip-legacy/commons-compress_imploding-8Kdict-3trees.zip", ""},
      {"zip-legacy/hw-reduce4.zip", ""},
  };
  constexpr int kRounds = 120;
  TMutator mutator(20240601);
  int opened = 0, refused = 0, extracted = 0, failed = 0;

  for (const auto& fixture : fixtures) {
    const fs::path original = FixturePath(fixture.File);
    const std::string zip = ReadFile(original);
    const TLayout layout = LayoutOf(fs::absolute(original).string());
    TempDir tmp;
    const fs::path archive_path = tmp / "M.ZIP";
    const fs::path dest = tmp / "dest";

    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(fixture.File) + " round " + std::to_string(round));
      test::WriteFile(archive_path, mutator.Mutate(zip, layout));
      fs::remove_all(dest);
      fs::create_directory(dest);
      const bool keep_paths = round % 3 == 2;

      TUnZipper z;
      z.ExtractOptions = keep_paths ? (eoCreateDirs | eoRestorePath) : eoCreateDirs;
      z.Password = round % 2 ? fixture.Password : "";
      uint64_t largest = 0;  // of the declared sizes
      bool leaf_existed = false;  // a file under the item's name before the item
      z.OnConfirmProcessItem = [&](TUnZipper&, TZipItem& item, TProcessType, bool&) {
        largest = std::max<uint64_t>(largest, static_cast<uint32_t>(item.UncompressedSize()));
        struct stat st {};
        const std::string leaf = LeafOf(item.Name());
        leaf_existed = !leaf.empty() && ::lstat((dest / leaf).c_str(), &st) == 0;
      };
      z.OnProcessItemFailure = [&](TUnZipper&, TZipItem& item, TProcessType, TErrorClass, int code,
                                   const std::string& message) {
        ++failed;
        EXPECT_FALSE(message.empty());
        // A failed item leaves what was under its name as it was (nothing, or
        // an earlier item's file); only a CRC mismatch writes the file.
        const std::string leaf = LeafOf(item.Name());
        if (!keep_paths && code != EZipBadCRC::kCode && !leaf.empty() && leaf != "." && leaf != "..") {
          struct stat st {};
          EXPECT_EQ(::lstat((dest / leaf).c_str(), &st) == 0, leaf_existed) << item.Name() << ": " << message;
        }
      };
      try {
        z.SetBaseDirectory(dest.string());
        z.SetFileName(archive_path.string());
        ++opened;
      } catch (const EArchiveException&) {
        ++refused;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "opening raised a non-archive error: " << e.what();
      }
      if (z.Archive() != nullptr && z.Archive()->Status() != TArchiveStatus::asInvalid) {
        try {
          z.ExtractByMask("*.*");
          ++extracted;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "extraction raised: " << e.what();
        }
      }
      z.ReleaseArchive();

      // Nothing beside the archive and the destination.
      for (const auto& entry : fs::directory_iterator(tmp.path())) {
        EXPECT_TRUE(entry.path() == archive_path || entry.path() == dest) << entry.path();
      }
      for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind(".VMS", 0), 0u) << "temporary file left: " << entry.path();
        EXPECT_EQ(st.st_mode & 07000, 0u) << entry.path();
        if (S_ISDIR(st.st_mode)) {
          EXPECT_TRUE(keep_paths) << entry.path();
        } else {
          EXPECT_TRUE(S_ISREG(st.st_mode)) << entry.path();
          EXPECT_LE(static_cast<uint64_t>(st.st_size), largest) << entry.path();
        }
      }
    }
  }
  // The sweep reached both sides: archives refused and archives extracted with failures.
  EXPECT_GT(refused, 0);
  EXPECT_GT(extracted, 0);
  EXPECT_GT(failed, 0);
  EXPECT_EQ(opened + refused, kRounds * static_cast<int>(std::size(fixtures)));
}

}  // namespace
}  // namespace tovrik
