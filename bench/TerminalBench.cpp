// VT100 emulator throughput against libvterm on one BBS-like stream in one run:
// both take the stream in 4 KiB blocks on an 80 x 40 screen (libvterm with its
// screen layer and no-op callbacks). Prints MB/s for each and our ratio. Also the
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

const std::string& Stream() {
  static const std::string stream =
      tovrik::bench::MakeTerminalStream(tovrik::bench::StreamSize(), kRows, kCols);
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

BENCHMARK(BM_TVT100Emulator)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ColumnSwitchStorm)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond);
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
