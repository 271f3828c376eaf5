/*
 * Builds a synthetic BBS session by appending randomly chosen pieces (colours, cursor moves,
 * erases, boxes, words) until the requested size is reached, then cutting off the excess. Both
 * public functions share one generator and differ only in its flag. The flag changes the bytes but
 * not the random draws, so the two streams follow the same sequence of pieces until the size stops
 * them.
 */
#include "TerminalStream.h"


#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tovrik::bench {

namespace {

std::string MakeStream(size_t size, int rows, int cols, bool utf8) {
  static const char* kWords[] = {"the", "message", "base", "QWK", "packet", "reply", "sysop", "door",
                                 "conference", "download", "upload", "file", "new", "mail", "from",
                                 "to", "subject", "area", "node", "online"};
  // Must keep as many entries as kWords, since Below(20) indexes either table.
  static const char* kUtf8Words[] = {"the", "сообщение", "base", "QWK", "μήνυμα", "reply", "sysop", "door",
                                     "conference", "ダウンロード", "upload", "file", "new", "信件", "from",
                                     "to", "subject", "area", "node", "online"};
  const char* const* words = utf8 ? kUtf8Words : kWords;
  const char* corner1 = utf8 ? "\u250C" : "\xDA";
  const char* corner2 = utf8 ? "\u2510\r\n\u2502" : "\xBF\r\n\xB3";
  const char* side = utf8 ? "\u2502\r\n" : "\xB3\r\n";
  TRandom rnd;
  std::string s;
  s.reserve(size + 256);
  char buf[32];
  while (s.size() < size) {
    // 0 to 5 pick the special pieces; 6 to 11 fall to default, so about half the pieces are
    // message text.
    switch (rnd.Below(12)) {
      case 0:  // colour change
        std::snprintf(buf, sizeof buf, "\x1b[%d;%d;%dm", rnd.Below(2), 30 + rnd.Below(8), 40 + rnd.Below(8));
        s += buf;
        break;
      case 1:
        s += "\x1b[0m";
        break;
      case 2:  // cursor positioning
        // Cursor positions count from 1, hence the 1 + on both draws.
        std::snprintf(buf, sizeof buf, "\x1b[%u;%uH", 1 + rnd.Below(rows), 1 + rnd.Below(cols));
        s += buf;
        break;
      case 3:  // erase to the end of the line, now and then the screen
        s += rnd.Below(40) == 0 ? "\x1b[2J" : "\x1b[K";
        break;
      case 4:  // a box line
        s += corner1;
        for (int i = 0, n = 10 + static_cast<int>(rnd.Below(50)); i < n; ++i) s += utf8 ? "\u2500" : "\xC4";
        s += corner2;
        s.append(10 + rnd.Below(30), ' ');
        s += side;
        break;
      case 5:  // a long line that wraps
        for (int i = 0, n = 20 + static_cast<int>(rnd.Below(20)); i < n; ++i) {
          s += words[rnd.Below(20)];
          s += ' ';
        }
        s += "\r\n";
        break;
      default:  // message text
        for (int i = 0, n = 3 + static_cast<int>(rnd.Below(10)); i < n; ++i) {
          s += words[rnd.Below(20)];
          s += ' ';
        }
        // Two times in three the line stays open and the next piece continues on it.
        if (rnd.Below(3) == 0) s += "\r\n";
        break;
    }
  }
  // Only ever shortens, as the loop ends at size or beyond; an escape sequence may be cut in two
  // here.
  s.resize(size);
  // No character cut in two at the end.
  if (utf8)
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  // Drops the lead byte left by the loop above. A complete last character goes too: E2 94 80 loses
  // 80, 94, then E2, so the result can be up to three bytes under size.
  if (utf8 && !s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

}  // namespace

std::string MakeTerminalStream(size_t size, int rows, int cols) { return MakeStream(size, rows, cols, false); }

std::string MakeUtf8TerminalStream(size_t size, int rows, int cols) { return MakeStream(size, rows, cols, true); }


}  // namespace tovrik::bench
