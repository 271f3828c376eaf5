#include "terminal/CharWidth.h"

#include <algorithm>
#include <iterator>

namespace tovrik {

namespace {

struct TCharRange {
  char32_t First, Last;
};

#include "terminal/CharWidthTable.inc"

bool InRanges(const TCharRange* begin, const TCharRange* end, char32_t c) {
  const TCharRange* it =
      std::upper_bound(begin, end, c, [](char32_t v, const TCharRange& r) { return v < r.First; });
  return it != begin && c <= (it - 1)->Last;
}

}  // namespace

int CharCellWidth(char32_t c) {
  // Latin, Greek and Cyrillic letters need no search (the marks start at U+0300).
  if (c < 0x300) return c >= 0x20 ? 1 : 0;
  if (InRanges(std::begin(kZeroWidthRanges), std::end(kZeroWidthRanges), c)) return 0;
  if (c >= 0x1100 && InRanges(std::begin(kWideRanges), std::end(kWideRanges), c)) return 2;
  return 1;
}

}  // namespace tovrik
