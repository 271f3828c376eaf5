// CRC-32 (both paths), CRC-16/XMODEM and Adler-32 against their check values,
// and the carry-less multiply path against the table path on every length and
// alignment around its block sizes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Crc.h"
#include "support/TestSupport.h"

namespace tovrik {
namespace {

TEST(Crc, CheckValues) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
  EXPECT_EQ(~UpdateCrc32Portable(0xFFFFFFFFu, check.data(), check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  EXPECT_EQ(UpdateCrc16(0, check.data(), check.size()), 0x31C3);
  EXPECT_EQ(UpdateAdler32(1, check.data(), check.size()), 0x091E01DEu);
  EXPECT_EQ(UpdateAdler32(1, nullptr, 0), 1u);

  uint32_t reg = 0xFFFFFFFFu;
  for (char c : check) reg = UpdateCrc32Byte(reg, static_cast<uint8_t>(c));
  EXPECT_EQ(~reg, 0xCBF43926u);
}

// A million 0xFF bytes push Adler-32's sums through many modulo reductions.
TEST(Crc, AdlerLongRunOfHighBytes) {
  std::vector<uint8_t> ones(1000000, 0xFF);
  uint32_t whole = UpdateAdler32(1, ones.data(), ones.size());
  uint32_t split = UpdateAdler32(UpdateAdler32(1, ones.data(), 12345), ones.data() + 12345, ones.size() - 12345);
  EXPECT_EQ(whole, split);
  // Reference: the sums computed one byte at a time with the modulo each step.
  uint32_t a = 1, b = 0;
  for (uint8_t v : ones) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(whole, (b << 16) | a);
}

TEST(Crc, FastPathEqualsTablePathOnAllLengthsAndAlignments) {
  std::mt19937 rnd(7);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rnd());
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n = 0; n + offset <= 1100; ++n) {
      uint32_t reg = static_cast<uint32_t>(rnd());
      ASSERT_EQ(UpdateCrc32(reg, data.data() + offset, n), UpdateCrc32Portable(reg, data.data() + offset, n))
          << "offset " << offset << " length " << n;
    }
  }
  EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, data.data(), data.size()),
            UpdateCrc32Portable(0xFFFFFFFFu, data.data(), data.size()));
}

TEST(Crc, SplitAnywhereGivesTheWholeCrc) {
  std::vector<uint8_t> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  const uint32_t whole = Crc32(data.data(), data.size());
  for (size_t cut = 0; cut <= data.size(); cut += 37)
    ASSERT_EQ(~UpdateCrc32(UpdateCrc32(0xFFFFFFFFu, data.data(), cut), data.data() + cut, data.size() - cut), whole);
}

TEST(Crc, CliPrintsTheFileCrc) {
  test::TempDir dir;
  test::WriteFile(dir / "check.txt", "123456789");
  auto r = test::RunCli({"crc32", (dir / "check.txt").string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "cbf43926\n");
  test::WriteFile(dir / "empty", "");
  EXPECT_EQ(test::RunCli({"crc32", (dir / "empty").string()}).Out, "00000000\n");
  EXPECT_NE(test::RunCli({"crc32", (dir / "missing").string()}).ExitCode, 0);
}

}  // namespace
}  // namespace tovrik
