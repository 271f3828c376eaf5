#include "qwk/AnsiColors.h"

#include <stdexcept>

namespace tovrik {

namespace {

// SGR colour numbers in the PC colour order: black, blue, green, cyan, red,
// magenta, brown, grey.
constexpr char kColorDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
// Rendition before the colour, by f / 8.
constexpr const char* kStyle[4] = {"0;3", "0;1;3", "0;5;3", "0;1;5;3"};

}  // namespace

std::string AnsiColor(int f, int b) {
  if (f < 0 || f > 31) throw std::out_of_range("Foreground colour index out of range: " + std::to_string(f));
  if (b < 0 || b > 7) throw std::out_of_range("Background colour index out of range: " + std::to_string(b));
  std::string s = "\x1b[";
  s += kStyle[f / 8];
  s += kColorDigit[f % 8];
  s += ";4";
  s += kColorDigit[b];
  s += 'm';
  return s;
}

}  // namespace tovrik
