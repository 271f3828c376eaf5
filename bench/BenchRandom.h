// What the stream benchmarks share: a small fixed generator, so that a stream is
// the same on every run and machine, and the stream size (TOVRIK_BENCH_MIB
// MiB, 32 by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tovrik::bench {

// Deterministic xorshift.
struct TRandom {
  uint64_t State = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return static_cast<uint32_t>(State >> 32);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

inline size_t StreamSize() {
  const char* mib = std::getenv("TOVRIK_BENCH_MIB");
  return static_cast<size_t>(mib ? std::atoi(mib) : 32) << 20;
}

}  // namespace tovrik::bench
