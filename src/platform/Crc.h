// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), as ZIP and ZModem use
// it, CRC-16 of the XMODEM family (polynomial 0x1021, not reflected), and the
// Adler-32 sum of the zlib format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrik {

// Updates a CRC-32 register (start with 0xFFFFFFFF; complement at the end for
// the value stored in ZIP headers). Uses the CPU's carry-less multiply where
// present, slicing by 16 bytes otherwise.
uint32_t UpdateCrc32(uint32_t reg, const void* data, size_t count);

// One byte through a CRC-32 register (for byte-wise users such as ciphers).
uint32_t UpdateCrc32Byte(uint32_t reg, uint8_t byte);

// The finished CRC-32 of a whole block (register 0xFFFFFFFF, complemented).
inline uint32_t Crc32(const void* data, size_t count) {
  return ~UpdateCrc32(0xFFFFFFFFu, data, count);
}

// Updates a CRC-16/XMODEM register (start with 0).
uint16_t UpdateCrc16(uint16_t reg, const void* data, size_t count);

// Updates an Adler-32 sum (start with 1).
uint32_t UpdateAdler32(uint32_t adler, const void* data, size_t count);

// The portable table path of UpdateCrc32, whatever the CPU offers (for tests and
// benchmarks that compare the two paths).
uint32_t UpdateCrc32Portable(uint32_t reg, const void* data, size_t count);

// True when UpdateCrc32 runs on carry-less multiply on this machine.
bool Crc32UsesCarrylessMultiply();

}  // namespace tovrik
