// vterm_render [--utf8] [FILE]: feeds a file (standard input without one) to
// libvterm's screen layer in blocks of 64 KiB as they are read, on an 80 x 40
// screen with 8-bit input (UTF-8 with --utf8), and prints the screen's rows. The peer's side of the
// whole-process comparison with "tovrik-cli render" in render_bench.
extern "C" {
#include <vterm.h>
}

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  constexpr int kRows = 40, kCols = 80;
  const bool utf8 = argc > 1 && std::string(argv[1]) == "--utf8";
  const int file = utf8 ? 2 : 1;
  std::FILE* in = argc > file ? std::fopen(argv[file], "rb") : stdin;
  if (!in) {
    std::fprintf(stderr, "vterm_render: cannot read %s\n", argv[file]);
    return 1;
  }
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, utf8 ? 1 : 0);  // else 8-bit bytes, as a BBS sends them
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  static char block[64 * 1024];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) vterm_input_write(vt, block, n);
  std::string out;
  char line[kCols * 4 + 1];
  for (int row = 0; row < kRows; ++row) {
    VTermRect rect = {row, row + 1, 0, kCols};
    size_t len = vterm_screen_get_text(screen, line, sizeof line - 1, rect);
    while (len > 0 && line[len - 1] == ' ') --len;
    out.append(line, len);
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  vterm_free(vt);
  return 0;
}
