#include "BenchCorpus.h"

#include <cstdio>
#include <string>

namespace tovrik::bench {

namespace {

// A small fixed generator (xorshift64*), so the corpus does not depend on the
// standard library's distributions.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed | 1) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((Next() >> 32) % n); }

 private:
  uint64_t state_;
};

// Prose and message bodies: words with a skewed frequency, punctuation, lines.
void AppendText(std::vector<uint8_t>& out, size_t n, TRandom& rnd, const std::vector<std::string>& words) {
  size_t column = 0;
  const size_t end = out.size() + n;
  while (out.size() < end) {
    // Squaring a uniform pick favours the first words, as in real text.
    uint32_t r = rnd.Below(1u << 16);
    const std::string& w = words[((static_cast<uint64_t>(r) * r) >> 16) * words.size() >> 16];
    out.insert(out.end(), w.begin(), w.end());
    column += w.size();
    uint32_t p = rnd.Below(100);
    if (p < 6) {
      out.push_back(p < 4 ? ',' : '.');
      column++;
    }
    if (column > 66 + rnd.Below(10)) {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
      column++;
    }
  }
  out.resize(end);
}

// Log lines with dates, counters and addresses.
void AppendLog(std::vector<uint8_t>& out, size_t n, TRandom& rnd) {
  static const char* kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* kEvents[] = {"connect from", "message stored for", "packet built for", "transfer done to",
                                  "login by", "scan of conference"};
  const size_t end = out.size() + n;
  uint32_t t = 0;
  char line[160];
  while (out.size() < end) {
    t += rnd.Below(5000);
    int len = std::snprintf(line, sizeof line, "2024-06-%02u %02u:%02u:%02u.%03u [%s] %s 10.%u.%u.%u user%u (%u bytes)\n",
                            1 + t / 86400000 % 28, t / 3600000 % 24, t / 60000 % 60, t / 1000 % 60, t % 1000,
                            kLevels[rnd.Below(4)], kEvents[rnd.Below(6)], rnd.Below(4), rnd.Below(256),
                            rnd.Below(256), rnd.Below(500), rnd.Below(100000));
    out.insert(out.end(), line, line + len);
  }
  out.resize(end);
}

// Fixed-size little-endian records with slowly changing fields, some runs of
// equal bytes and a share of noise.
void AppendBinary(std::vector<uint8_t>& out, size_t n, TRandom& rnd) {
  const size_t end = out.size() + n;
  uint32_t id = rnd.Below(1000), value = rnd.Below(1u << 20);
  while (out.size() < end) {
    uint32_t kind = rnd.Below(16);
    if (kind < 10) {
      id += 1;
      value += rnd.Below(64) - 32;
      uint32_t fields[8] = {id, value, value >> 3, 0, 0x3F800000u, rnd.Below(4), id * 7, 0xFFFFFFFFu};
      for (uint32_t f : fields)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(f >> (8 * b)));
    } else if (kind < 12) {
      out.insert(out.end(), 16 + rnd.Below(200), static_cast<uint8_t>(rnd.Below(4) * 0x55));
    } else {
      for (uint32_t i = 0, k = 8 + rnd.Below(120); i < k; ++i) out.push_back(static_cast<uint8_t>(rnd.Next() >> 56));
    }
  }
  out.resize(end);
}

}  // namespace

std::vector<uint8_t> MakeCorpus(size_t size) {
  TRandom rnd(20240601);
  std::vector<std::string> words;
  for (int i = 0; i < 4000; ++i) {
    std::string w;
    for (uint32_t k = 0, len = 1 + rnd.Below(5) + rnd.Below(5); k < len; ++k)
      w += static_cast<char>("etaoinshrdlucmfwypvbgkjqxz"[rnd.Below(26) * rnd.Below(26) / 26]);
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  out.reserve(size);
  // Slices of 64 KiB to 1 MiB, chosen as 50% prose, 20% logs, 30% binary.
  while (out.size() < size) {
    size_t n = std::min<size_t>(size - out.size(), 65536 + rnd.Below(15) * 65536);
    uint32_t pick = rnd.Below(10);
    if (pick < 5)
      AppendText(out, n, rnd, words);
    else if (pick < 7)
      AppendLog(out, n, rnd);
    else
      AppendBinary(out, n, rnd);
  }
  return out;
}

}  // namespace tovrik::bench
