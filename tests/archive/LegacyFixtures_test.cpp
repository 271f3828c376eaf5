// The legacy decoders over real archives made by DOS-era and later encoders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "LegacyTestSupport.h"
#include "platform/Crc.h"
#include "support/TestSupport.h"

namespace tovrik::test {
namespace {

std::vector<std::filesystem::path> LegacyArchives() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(FixturePath("zip-legacy"))) {
    auto ext = entry.path().extension().string();
    if (ext == ".zip" || ext == ".ZIP") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Every shrunk, reduced and imploded item gives its stored CRC-32 and size.
TEST(LegacyFixtures, EveryItemMatchesItsCrc) {
  auto archives = LegacyArchives();
  ASSERT_GE(archives.size(), 20u);
  int decoded = 0;
  for (const auto& path : archives) {
    std::string zip = ReadFile(path);
    for (const auto& item : ReadZipItems(path)) {
      if (!IsLegacy(item)) continue;
      SCOPED_TRACE(path.filename().string() + " " + item.Name);
      TLegacyResult r;
      ASSERT_NO_THROW(r = DecodeItem(zip, item));
      EXPECT_EQ(r.Crc, item.Crc);
      EXPECT_EQ(r.Output.size(), item.UncompressedSize);
      EXPECT_EQ(r.Crc, Crc32(r.Output.data(), r.Output.size()));
      ++decoded;
    }
  }
  EXPECT_GE(decoded, 60);
}

// Shrunk and imploded items give exactly the bytes of an independent decoder.
// (It cannot decode reduced items, so for those the CRC-32 above is the oracle.)
TEST(LegacyFixtures, ShrunkAndImplodedItemsMatchUnzip) {
  TOVRIK_NEED_PEER("Info-ZIP unzip", "unzip");
  int compared = 0;
  for (const auto& path : LegacyArchives()) {
    std::string zip = ReadFile(path);
    auto items = ReadZipItems(path);
    // The oracle's own spelling of the names (it converts them from code page
    // 437), in the same directory order.
    RunResult listing = test::Run({"unzip", "-Z1", path.string()});
    ASSERT_EQ(listing.ExitCode, 0) << listing.Err;
    std::vector<std::string> names;
    std::string line;
    for (char ch : listing.Out) {
      if (ch != '\n') { line += ch; continue; }
      names.push_back(line);
      line.clear();
    }
    ASSERT_EQ(names.size(), items.size()) << path;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].Method != 1 && items[i].Method != 6) continue;
      SCOPED_TRACE(path.filename().string() + " " + names[i]);
      RunResult oracle = test::Run({"unzip", "-p", path.string(), names[i]});
      ASSERT_EQ(oracle.ExitCode, 0) << oracle.Err;
      std::string ours = DecodeItem(zip, items[i]).Output;
      EXPECT_EQ(ours.size(), oracle.Out.size());
      EXPECT_TRUE(ours == oracle.Out);
      ++compared;
    }
  }
  EXPECT_GE(compared, 40);
}

// Damaged copies of real items end with an archive error or a wrong CRC-32
// (or, when only unused padding bits were hit, the right output), and never
// read or write outside the decoders' tables (the suite runs under AddressSanitizer).
TEST(LegacyFixtures, SeededCorruptionsFailCleanly) {
  const std::pair<const char*, const char*> picks[] = {
      {"hw-shrink.zip", "BIN.DAT"},
      {"defacto2_PKZ80A1-without-TEST.EXE.zip", "TEST.PNG"},  // many partial clears
      {"hw-reduce1.zip", "BIN.DAT"},
      {"hw-reduce4.zip", "BIN.DAT"},
      {"hw-implode-4k2t.zip", "BIN.DAT"},
      {"hw-implode-8k3t.zip", "BIN.DAT"},
      {"commons-compress_imploding-4Kdict-2trees.zip", "HEADER.TXT"},
  };
  std::mt19937 rng(20240601);
  int runs = 0, errors = 0, mismatches = 0;
  for (const auto& [file, name] : picks) {
    const auto path = FixturePath(std::string("zip-legacy/") + file);
    std::string zip = ReadFile(path);
    auto items = ReadZipItems(path);
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.Name == name; });
    ASSERT_NE(it, items.end()) << file << " " << name;
    const TFixtureItem item = *it;
    const std::string good = DecodeItem(zip, item).Output;
    for (int round = 0; round < 24; ++round) {
      std::string damaged = zip;
      TFixtureItem d = item;
      auto at = [&](uint32_t span) {
        return item.DataOffset + rng() % std::min<uint32_t>(span, item.CompressedSize);
      };
      switch (round % 4) {
        case 0:  // a few bytes anywhere in the data
          for (int k = 0; k < 3; ++k) damaged[at(item.CompressedSize)] ^= static_cast<char>(1 << (rng() % 8));
          break;
        case 1:  // the tables at the start: follower sets, trees, first codes
          for (int k = 0; k < 4; ++k) damaged[at(96)] = static_cast<char>(rng());
          break;
        case 2:  // a run of garbage
          for (uint32_t k = 0, p = at(item.CompressedSize); k < 64 && p < damaged.size(); ++k, ++p) {
            damaged[p] = static_cast<char>(rng());
          }
          break;
        case 3:  // the data cut short
          d.CompressedSize = static_cast<uint32_t>(rng() % item.CompressedSize);
          break;
      }
      SCOPED_TRACE(std::string(file) + " " + name + " round " + std::to_string(round));
      ++runs;
      try {
        TLegacyResult r = DecodeItem(damaged, d);
        if (r.Crc != item.Crc) {
          ++mismatches;
        } else {
          EXPECT_TRUE(r.Output == good);
        }
      } catch (const EArchiveException&) {
        ++errors;
      }
    }
  }
  EXPECT_GT(errors, 0);
  EXPECT_GT(mismatches, 0);
  EXPECT_EQ(runs, 7 * 24);
}

// Any bytes at all, under every method and window setting.
TEST(LegacyFixtures, RandomBytesFailCleanly) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    std::string data(rng() % 600, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    TFixtureItem item;
    item.Method = static_cast<uint16_t>(1 + round % 6);
    item.Flags = static_cast<uint16_t>(rng() & 6);
    item.CompressedSize = static_cast<uint32_t>(data.size());
    item.UncompressedSize = rng() % 70000;
    try {
      DecodeItem(data, item);
    } catch (const EArchiveException&) {
    }
  }
}

}  // namespace
}  // namespace tovrik::test
