/*
 * Computes both checksums a byte at a time from 256-entry tables built at compile time; the caller
 * carries the register between calls, so data may come in pieces.
 */
#include "archive/Crc.h"

#include <array>

namespace tovrik {

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    // Bits shifted past bit 15 stay in the wider c but never reach the 0x8000 test, and the final
    // cast drops them.
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr auto kCrc32Table = MakeCrc32Table();
constexpr auto kCrc16Table = MakeCrc16Table();

}  // namespace

uint32_t UpdateCrc32(uint32_t reg, const void* data, size_t count) {
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i) reg = kCrc32Table[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint16_t UpdateCrc16(uint16_t reg, const void* data, size_t count) {
  auto* p = static_cast<const uint8_t*>(data);
  // The cast discards the high byte already used in the index; from reg 0, byte 1 gives 0x1021.
  for (size_t i = 0; i < count; ++i)
    reg = static_cast<uint16_t>(kCrc16Table[((reg >> 8) ^ p[i]) & 0xFF] ^ (reg << 8));
  return reg;
}

}  // namespace tovrik
