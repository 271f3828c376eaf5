// VT100 emulator throughput against libvterm on one BBS-like stream in one run:
// both take the stream in 4 KiB blocks on an 80 x 40 screen (libvterm with its
// screen layer and no-op callbacks). Prints MB/s for each and our ratio.
//   terminal_bench [--benchmark_...]   (TOVRIK_BENCH_MIB sets the stream size, default 32)
#include <benchmark/benchmark.h>

extern "C" {
#include <vterm.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "BenchRandom.h"
#include "terminal/TerminalEmulator.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr int kRows = 40, kCols = 80;

using tovrik::bench::TRandom;

// What a BBS sends: coloured menus and message text with cursor positioning,
// erases, CR LF, long lines that wrap, code page 437 box drawing, and enough
// new lines to scroll.
std::string MakeStream(size_t size) {
  static const char* kWords[] = {"the", "message", "base", "QWK", "packet", "reply", "sysop", "door",
                                 "conference", "download", "upload", "file", "new", "mail", "from",
                                 "to", "subject", "area", "node", "online"};
  TRandom rnd;
  std::string s;
  s.reserve(size + 256);
  char buf[32];
  while (s.size() < size) {
    switch (rnd.Below(12)) {
      case 0:  // colour change
        std::snprintf(buf, sizeof buf, "\x1b[%d;%d;%dm", rnd.Below(2), 30 + rnd.Below(8), 40 + rnd.Below(8));
        s += buf;
        break;
      case 1:
        s += "\x1b[0m";
        break;
      case 2:  // cursor positioning
        std::snprintf(buf, sizeof buf, "\x1b[%u;%uH", 1 + rnd.Below(kRows), 1 + rnd.Below(kCols));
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
        if (rnd.Below(3) == 0) s += "\r\n";
        break;
    }
  }
  s.resize(size);
  return s;
}

const std::string& Stream() {
  static const std::string stream = [] {
    return MakeStream(tovrik::bench::StreamSize());
  }();
  return stream;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

void Report(benchmark::State& state, const char* name, double seconds) {
  double mbs = static_cast<double>(Stream().size()) * state.iterations() / seconds / 1e6;
  state.counters["MB/s"] = mbs;
  Rates()[name] = mbs;
}

void BM_TVT100Emulator(benchmark::State& state) {
  const std::string& s = Stream();
  double seconds = 0;
  for (auto _ : state) {
    tovrik::TVT100Emulator emu;
    emu.DisplayUpperASCII = true;
    emu.Buffer().tbSetRowCount(kRows);
    auto start = std::chrono::steady_clock::now();
    for (size_t pos = 0; pos < s.size(); pos += kBlock)
      emu.ConsumeBlock(std::string_view(s).substr(pos, kBlock), tovrik::csPort);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(emu.Buffer().CursorRow());
  }
  Report(state, "TVT100Emulator", seconds);
}

int Damage(VTermRect, void*) { return 1; }
int MoveRect(VTermRect, VTermRect, void*) { return 1; }
int MoveCursor(VTermPos, VTermPos, int, void*) { return 1; }
int SetTermProp(VTermProp, VTermValue*, void*) { return 1; }
int Bell(void*) { return 1; }
int Resize(int, int, void*) { return 1; }
int PushLine(int, const VTermScreenCell*, void*) { return 1; }
int PopLine(int, VTermScreenCell*, void*) { return 0; }

void BM_libvterm(benchmark::State& state) {
  const std::string& s = Stream();
  static const VTermScreenCallbacks callbacks = {Damage, MoveRect, MoveCursor, SetTermProp,
                                                 Bell,   Resize,   PushLine,   PopLine};
  double seconds = 0;
  for (auto _ : state) {
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 0);  // 8-bit bytes, as a BBS sends them
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    vterm_screen_reset(screen, 1);
    auto start = std::chrono::steady_clock::now();
    for (size_t pos = 0; pos < s.size(); pos += kBlock)
      vterm_input_write(vt, s.data() + pos, std::min(kBlock, s.size() - pos));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    vterm_free(vt);
  }
  Report(state, "libvterm", seconds);
}

BENCHMARK(BM_TVT100Emulator)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_libvterm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "stream: %zu bytes\n", Stream().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = Rates();
  if (r.count("TVT100Emulator") && r.count("libvterm"))
    std::printf("TVT100Emulator %.1f MB/s, libvterm %.1f MB/s, ratio %.2f\n", r["TVT100Emulator"],
                r["libvterm"], r["TVT100Emulator"] / r["libvterm"]);
  return 0;
}
