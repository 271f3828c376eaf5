/*
 * Appends randomly drawn pieces, such as escape sequences, box lines and runs of words, to one
 * string until it reaches the requested size, then cuts it to exactly that length.
 */
#include "TerminalStream.h"


#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tovrik::bench {

std::string MakeTerminalStream(size_t size, int rows, int cols) {
  static const char* kWords[] = {"the", "message", "base", "QWK", "packet", "reply", "sysop", "door",
                                 "conference", "download", "upload", "file", "new", "mail", "from",
                                 "to", "subject", "area", "node", "online"};
  TRandom rnd;
  std::string s;
  s.reserve(size + 256);
  char buf[32];
  while (s.size() < size) {
    // Six of the twelve draws (6 to 11) fall to the default, so about half the pieces are message
    // text.
    switch (rnd.Below(12)) {
      case 0:  // colour change
        std::snprintf(buf, sizeof buf, "\x1b[%d;%d;%dm", rnd.Below(2), 30 + rnd.Below(8), 40 + rnd.Below(8));
        s += buf;
        break;
      case 1:
        s += "\x1b[0m";
        break;
      case 2:  // cursor positioning
        // Terminal rows and columns count from 1, hence the 1 +: with 40 rows the draw 0 to 39
        // becomes 1 to 40.
        std::snprintf(buf, sizeof buf, "\x1b[%u;%uH", 1 + rnd.Below(rows), 1 + rnd.Below(cols));
        s += buf;
        break;
      case 3:  // erase to the end of the line, now and then the screen
        s += rnd.Below(40) == 0 ? "\x1b[2J" : "\x1b[K";
        break;
      case 4:  // a box line
        s += "\xDA";
        s.append(10 + rnd.Below(50), '\xC4');
        s += "\xBF\r\n\xB3";
        s.append(10 + rnd.Below(30), ' ');
        s += "\xB3\r\n";
        break;
      case 5:  // a long line that wraps
        for (int i = 0, n = 20 + static_cast<int>(rnd.Below(20)); i < n; ++i) {
          s += kWords[rnd.Below(20)];
          s += ' ';
        }
        s += "\r\n";
        break;
      default:  // message text
        for (int i = 0, n = 3 + static_cast<int>(rnd.Below(10)); i < n; ++i) {
          s += kWords[rnd.Below(20)];
          s += ' ';
        }
        // Two times in three the line stays open and the next piece continues on it.
        if (rnd.Below(3) == 0) s += "\r\n";
        break;
    }
  }
  // The last piece usually overshoots, so this cut can fall inside an escape sequence.
  s.resize(size);
  return s;
}


}  // namespace tovrik::bench
