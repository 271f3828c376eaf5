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

}  // namespace
}  // namespace tovrik::test
