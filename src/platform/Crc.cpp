#include "platform/Crc.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOVRIK_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace tovrik {

namespace {

constexpr uint32_t kCrc32Poly = 0xEDB88320u;  // reflected 0x04C11DB7

// kCrc32Tables[k][b]: the register after byte b followed by k zero bytes, from a
// zero register. Table 0 is the classic byte-wise table; slicing by 16 combines
// sixteen look-ups per 16 bytes.
using TCrcTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr TCrcTables MakeCrc32Tables() {
  TCrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kCrc32Poly ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < 16; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr TCrcTables kCrc32Tables = MakeCrc32Tables();
constexpr auto kCrc16Table = MakeCrc16Table();

inline uint32_t Load32Le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline uint32_t Crc32Bytewise(uint32_t reg, const uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i) reg = kCrc32Tables[0][(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

uint32_t Crc32Slicing16(uint32_t reg, const uint8_t* p, size_t count) {
  const auto& t = kCrc32Tables;
  while (count >= 16) {
    uint32_t w0 = Load32Le(p) ^ reg, w1 = Load32Le(p + 4), w2 = Load32Le(p + 8), w3 = Load32Le(p + 12);
    reg = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
          t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    p += 16;
    count -= 16;
  }
  return Crc32Bytewise(reg, p, count);
}

#ifdef TOVRIK_CRC_CLMUL

// Carry-less multiply folding. The data is seen as a polynomial over GF(2); the
// CRC only depends on it modulo P, so a 128-bit lane may be replaced by its
// product with x^D mod P, added into the lane D bits further on. A lane holds
// (reflected, as the bytes arrive) H(x)·x^64 + L(x), with H the first 8 bytes:
//   lane·x^D ≡ H·(x^(D+64) mod P) + L·(x^D mod P),
// each product below 95 bits, so it fits in the later lane. Multiplying two
// reflected 64-bit values yields a reflected 127-bit product, one position short
// of a lane; the constants make up for it with one power of x less.
constexpr uint64_t XPowModP(unsigned n) {  // x^n mod P, normal bit order
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  return r;
}

constexpr uint64_t Reflect64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i)
    if (v & (1ull << i)) r |= 1ull << (63 - i);
  return r;
}

struct TFoldConstants {
  uint64_t High;  // multiplies the lane's first 8 bytes
  uint64_t Low;   // multiplies its last 8 bytes
};

constexpr TFoldConstants FoldBy(unsigned distance_bits) {
  return {Reflect64(XPowModP(distance_bits + 63)), Reflect64(XPowModP(distance_bits - 1))};
}

constexpr TFoldConstants kFold128 = FoldBy(128);
constexpr TFoldConstants kFold1024 = FoldBy(1024);

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
  __m128i hi = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i lo = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Needs count >= 128.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(uint32_t reg, const uint8_t* p, size_t count) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  const __m128i k1024 = _mm_set_epi64x(static_cast<long long>(kFold1024.Low), static_cast<long long>(kFold1024.High));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.Low), static_cast<long long>(kFold128.High));

  // The register enters as the first 32 bits of the data.
  __m128i x[8];
  for (int i = 0; i < 8; ++i) x[i] = load(p + 16 * i);
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += 128;
  count -= 128;
  while (count >= 128) {
    for (int i = 0; i < 8; ++i) x[i] = Fold(x[i], k1024, load(p + 16 * i));
    p += 128;
    count -= 128;
  }
  __m128i acc = x[0];
  for (int i = 1; i < 8; ++i) acc = Fold(acc, k128, x[i]);
  while (count >= 16) {
    acc = Fold(acc, k128, load(p));
    p += 16;
    count -= 16;
  }
  // The message is now congruent to these 16 bytes followed by the tail.
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), acc);
  reg = Crc32Slicing16(0, last, 16);
  return Crc32Bytewise(reg, p, count);
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

#endif

}  // namespace

uint32_t UpdateCrc32Portable(uint32_t reg, const void* data, size_t count) {
  return Crc32Slicing16(reg, static_cast<const uint8_t*>(data), count);
}

bool Crc32UsesCarrylessMultiply() {
#ifdef TOVRIK_CRC_CLMUL
  return HaveClmul();
#else
  return false;
#endif
}

uint32_t UpdateCrc32(uint32_t reg, const void* data, size_t count) {
  auto* p = static_cast<const uint8_t*>(data);
#ifdef TOVRIK_CRC_CLMUL
  if (count >= 256 && HaveClmul()) return Crc32Clmul(reg, p, count);
#endif
  return Crc32Slicing16(reg, p, count);
}

uint32_t UpdateCrc32Byte(uint32_t reg, uint8_t byte) { return kCrc32Tables[0][(reg ^ byte) & 0xFF] ^ (reg >> 8); }

uint16_t UpdateCrc16(uint16_t reg, const void* data, size_t count) {
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < count; ++i)
    reg = static_cast<uint16_t>(kCrc16Table[((reg >> 8) ^ p[i]) & 0xFF] ^ (reg << 8));
  return reg;
}

uint32_t UpdateAdler32(uint32_t adler, const void* data, size_t count) {
  // 5552 is the longest run whose sums cannot overflow 32 bits before the modulo.
  constexpr uint32_t kBase = 65521, kRun = 5552;
  auto* p = static_cast<const uint8_t*>(data);
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (count > 0) {
    size_t n = count < kRun ? count : kRun;
    count -= n;
    while (n--) {
      a += *p++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return (b << 16) | a;
}

}  // namespace tovrik
