// VT100 emulator throughput against libvterm on one BBS-like stream in one run:
// both take the stream in 4 KiB blocks on an 80 x 40 screen (libvterm with its
// screen layer and no-op callbacks), as code page 437 bytes and as UTF-8 (the
// same stream with UTF-8 boxes and words). Prints MB/s for each and our ratio. Also the
// cost of column-mode switches against the size of the scrollback.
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

#include "TerminalStream.h"
#include "terminal/TerminalEmulator.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr int kRows = 40, kCols = 80;

const std::string& Stream(bool utf8 = false) {
  static const std::string stream =
      tovrik::bench::MakeTerminalStream(tovrik::bench::StreamSize(), kRows, kCols);
  static const std::string utf8Stream =
      tovrik::bench::MakeUtf8TerminalStream(tovrik::bench::StreamSize(), kRows, kCols);
  return utf8 ? utf8Stream : stream;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

void Report(benchmark::State& state, const char* name, double seconds, bool utf8 = false) {
  double mbs = static_cast<double>(Stream(utf8).size()) * state.iterations() / seconds / 1e6;
  state.counters["MB/s"] = mbs;
  Rates()[name] = mbs;
}

// The argument: 1 for the UTF-8 stream read as UTF-8, 0 for code page 437.
void BM_TVT100Emulator(benchmark::State& state) {
  const bool utf8 = state.range(0) != 0;
  const std::string& s = Stream(utf8);
  double seconds = 0;
  for (auto _ : state) {
    tovrik::TVT100Emulator emu;
    emu.DisplayUpperASCII = true;
    emu.SetUtf8(utf8);
    emu.Buffer().tbSetRowCount(kRows);
    auto start = std::chrono::steady_clock::now();
    for (size_t pos = 0; pos < s.size(); pos += kBlock)
      emu.ConsumeBlock(std::string_view(s).substr(pos, kBlock), tovrik::csPort);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(emu.Buffer().CursorRow());
  }
  Report(state, utf8 ? "TVT100Emulator UTF-8" : "TVT100Emulator", seconds, utf8);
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
  const bool utf8 = state.range(0) != 0;
  const std::string& s = Stream(utf8);
  static const VTermScreenCallbacks callbacks = {Damage, MoveRect, MoveCursor, SetTermProp,
                                                 Bell,   Resize,   PushLine,   PopLine};
  double seconds = 0;
  for (auto _ : state) {
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, utf8 ? 1 : 0);  // else 8-bit bytes, as a BBS sends them
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    vterm_screen_reset(screen, 1);
    auto start = std::chrono::steady_clock::now();
    for (size_t pos = 0; pos < s.size(); pos += kBlock)
      vterm_input_write(vt, s.data() + pos, std::min(kBlock, s.size() - pos));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    vterm_free(vt);
  }
  Report(state, utf8 ? "libvterm UTF-8" : "libvterm", seconds, utf8);
}

// A host flipping between 132 and 80 columns (ESC [ ? 3 h, ESC [ ? 3 l), 2,000
// switches per iteration, with the screen read after every switch as the window
// paints it. The argument is the buffer's rows in all: the cost of a switch must
// not grow with the scrollback.
void BM_ColumnSwitchStorm(benchmark::State& state) {
  tovrik::TVT100Emulator emu;
  tovrik::TTerminalBuffer& b = emu.Buffer();
  b.tbSetSVRowCount(static_cast<int>(state.range(0)));
  b.tbSetRowCount(kRows);
  for (int i = 0; i < b.SVRowCount(); ++i) emu.ConsumeBlock("scrollback line\r\n", tovrik::csPort);
  constexpr int kSwitches = 2000;
  size_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSwitches; ++i) {
      emu.ConsumeBlock(i % 2 ? "\x1b[?3l" : "\x1b[?3h", tovrik::csPort);
      for (int row = 1; row <= b.RowCount(); ++row) sum += b.RowChars(row)[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kSwitches);
}

BENCHMARK(BM_TVT100Emulator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ColumnSwitchStorm)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libvterm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "stream: %zu bytes (UTF-8: %zu)\n", Stream().size(), Stream(true).size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = Rates();
  for (const char* suffix : {"", " UTF-8"}) {
    const std::string ours = std::string("TVT100Emulator") + suffix, peer = std::string("libvterm") + suffix;
    if (r.count(ours) && r.count(peer))
      std::printf("%s %.1f MB/s, %s %.1f MB/s, ratio %.2f\n", ours.c_str(), r[ours], peer.c_str(), r[peer],
                  r[ours] / r[peer]);
  }
  return 0;
}
