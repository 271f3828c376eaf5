// A deterministic corpus for the inflate and CRC benchmarks: text of several
// kinds mixed with binary records, runs and a little noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrik::bench {

// `size` bytes, the same on every run and machine.
std::vector<uint8_t> MakeCorpus(size_t size);

}  // namespace tovrik::bench
