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

namespace {

// The widths of the Basic Multilingual Plane, two bits a character, made from the
// ranges when the program is built: the terminal asks for every character it places.
struct TBmpWidths {
  uint8_t Bits[0x10000 / 4] = {};
  constexpr TBmpWidths() {
    auto mark = [this](const TCharRange* begin, const TCharRange* end, uint8_t width) {
      for (const TCharRange* r = begin; r != end && r->First < 0x10000; ++r)
        for (char32_t c = r->First; c <= r->Last && c < 0x10000; ++c)
          Bits[c / 4] = static_cast<uint8_t>(Bits[c / 4] | (width << (c % 4 * 2)));
    };
    // 1 is stored as 0, so the table starts all narrow; 2 wide, 3 zero width.
    mark(std::begin(kWideRanges), std::end(kWideRanges), 2);
    mark(std::begin(kZeroWidthRanges), std::end(kZeroWidthRanges), 3);
  }
};

constexpr TBmpWidths kBmpWidths;

}  // namespace

int CharCellWidth(char32_t c) {
  if (c < 0x10000) {
    if (c < 0x20) return 0;
    static constexpr int kWidth[4] = {1, 1, 2, 0};
    return kWidth[(kBmpWidths.Bits[c / 4] >> (c % 4 * 2)) & 3];
  }
  if (InRanges(std::begin(kZeroWidthRanges), std::end(kZeroWidthRanges), c)) return 0;
  if (InRanges(std::begin(kWideRanges), std::end(kWideRanges), c)) return 2;
  return 1;
}

}  // namespace tovrik
