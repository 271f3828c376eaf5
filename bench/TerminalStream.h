// A deterministic BBS-like byte stream for the terminal benchmarks.
#pragma once

#include <cstddef>
#include <string>

#include "BenchRandom.h"  // StreamSize

namespace tovrik::bench {

// What a BBS sends to a rows x cols screen: coloured menus and message text with
// cursor positioning, erases, CR LF, long lines that wrap, code page 437 box
// drawing, and enough new lines to scroll. `size` bytes, the same on every run
// and machine.
std::string MakeTerminalStream(size_t size, int rows, int cols);

// The same as a host that speaks UTF-8 sends it: the boxes in U+2500 characters,
// and a fifth of the words Cyrillic, Greek, Japanese and Chinese (the Japanese and
// Chinese ones two cells a character). Cut at `size` bytes on a character boundary.
std::string MakeUtf8TerminalStream(size_t size, int rows, int cols);

}  // namespace tovrik::bench
