// The legacy decoders over real archives made by DOS-era and later encoders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "LegacyTestSupport.h"
#include "archive/Crc.h"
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
    for (const auto& item : ReadZipItems(zip)) {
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
  if (!HaveProgram("unzip")) GTEST_SKIP() << "Info-ZIP unzip is not installed";
  int compared = 0;
  for (const auto& path : LegacyArchives()) {
    std::string zip = ReadFile(path);
    auto items = ReadZipItems(zip);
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

}  // namespace
}  // namespace tovrik::test
