// End to end: every legacy fixture archive through `tovrik-cli unzip`.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "LegacyTestSupport.h"
#include "platform/Crc.h"
#include "platform/CodePage437.h"
#include "support/TestSupport.h"

namespace tovrik::test {
namespace {

namespace fs = std::filesystem;

// Every item extracts with its CRC-32, except those needing a newer version
// (bzip2, LZMA), which fail alone and leave no file.
TEST(LegacyCli, EveryFixtureArchiveExtracts) {
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(FixturePath("zip-legacy"))) {
    auto ext = entry.path().extension().string();
    if (ext == ".zip" || ext == ".ZIP") archives.push_back(entry.path());
  }
  std::sort(archives.begin(), archives.end());
  ASSERT_GE(archives.size(), 20u);
  int legacy = 0;
  for (const auto& path : archives) {
    SCOPED_TRACE(path.filename().string());
    TempDir out;
    RunResult r = RunCli({"unzip", path.string(), out.path().string()});
    int refused = 0;
    for (const auto& item : ReadZipItems(path)) {
      std::string name = Cp437ToUtf8(item.Name.substr(item.Name.find_last_of('/') + 1));
      SCOPED_TRACE(name);
      if (item.Method == 12 || item.Method == 14) {
        EXPECT_FALSE(fs::exists(out / name));
        EXPECT_NE(r.Err.find(item.Name + ": Cannot extract file"), std::string::npos) << r.Err;
        ++refused;
        continue;
      }
      ASSERT_TRUE(fs::exists(out / name)) << r.Err;
      std::string data = ReadFile(out / name);
      EXPECT_EQ(data.size(), item.UncompressedSize);
      EXPECT_EQ(Crc32(data.data(), data.size()), item.Crc);
      if (IsLegacy(item)) ++legacy;
    }
    EXPECT_EQ(r.ExitCode, refused == 0 ? 0 : 1) << r.Err;
  }
  EXPECT_GE(legacy, 60);
}

}  // namespace
}  // namespace tovrik::test
