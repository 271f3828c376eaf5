// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), as ZIP and ZModem use
// it, and CRC-16 of the XMODEM family (polynomial 0x1021, not reflected).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrik {

// Updates a CRC-32 register (start with 0xFFFFFFFF; complement at the end for
// the value stored in ZIP headers).
uint32_t UpdateCrc32(uint32_t reg, const void* data, size_t count);

// The finished CRC-32 of a whole block (register 0xFFFFFFFF, complemented).
inline uint32_t Crc32(const void* data, size_t count) {
  return ~UpdateCrc32(0xFFFFFFFFu, data, count);
}

// Updates a CRC-16/XMODEM register (start with 0).
uint16_t UpdateCrc16(uint16_t reg, const void* data, size_t count);

}  // namespace tovrik
