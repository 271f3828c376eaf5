// ZModem against lrzsz, both ways, whole programs through a pipe pair.
// BM_Receive: tovrik-cli rz against lrzsz's rz on the same stream of lrzsz's
// "sz -b" sending one file (16 and 64 MiB, five runs). BM_Send: tovrik-cli sz
// against lrzsz's sz, each sending the same 64 MiB file into lrzsz's rz (one
// run). The two programs take turns in every iteration. For each: the whole
// session's MB/s, the data rate once the fixed cost of a session (its
// handshakes, measured on an empty file) is taken off, the measured program's
// processor time and its peak memory.
//   zmodem_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "transfer/ZmodemPeers.h"

namespace {

namespace fs = std::filesystem;
using tovrik::test::TChild;

struct TRun {
  double Seconds = 0;
  double Cpu = 0;  // the measured program's user and system time
  long PeakKiB = 0;
};

// Which side of the session is measured: the other is always lrzsz's.
enum TSide { sdReceiver = 0, sdSender = 1 };

// A private folder with the file to send and a folder to receive into.
class TBenchDir {
 public:
  explicit TBenchDir(size_t bytes) {
    std::string pattern = (fs::temp_directory_path() / "tovrik-zmodem-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    fs::create_directory(root_ / "src");
    // Written a piece at a time, so this process stays small.
    std::mt19937_64 rng(42);
    std::ofstream out(root_ / "src" / "bench.bin", std::ios::binary);
    std::vector<uint64_t> piece(1 << 17);
    for (size_t left = bytes; left > 0;) {
      for (uint64_t& v : piece) v = rng();
      const size_t n = std::min(left, piece.size() * 8);
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  ~TBenchDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

// One session: the sender in src, the receiver in a fresh dest, on two pipes;
// ours puts the program's own on the measured side.
TRun Session(const TBenchDir& dir, TSide side, bool ours) {
  const fs::path dest = dir.Root() / "dest";
  fs::remove_all(dest);
  fs::create_directory(dest);
  int toRz[2], toSz[2];
  if (pipe2(toRz, O_CLOEXEC) != 0 || pipe2(toSz, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const bool ourReceiver = ours && side == sdReceiver;
  const std::vector<std::string> receiver =
      ourReceiver ? std::vector<std::string>{TOVRIK_CLI_PATH, "rz", "--dir", dest.string()}
                  : std::vector<std::string>{"rz", "-b", "-q"};
  const std::vector<std::string> sender = ours && side == sdSender
                                              ? std::vector<std::string>{TOVRIK_CLI_PATH, "sz", "bench.bin"}
                                              : std::vector<std::string>{"sz", "-b", "-q", "bench.bin"};
  const auto start = std::chrono::steady_clock::now();
  TChild rz(receiver, toRz[0], toSz[1], dest.string());
  TChild sz(sender, toSz[0], toRz[1], (dir.Root() / "src").string());
  for (int fd : {toRz[0], toRz[1], toSz[0], toSz[1]}) close(fd);
  // Both watched together, so the receiver's memory is read while it runs.
  int szExit = -1, rzExit = -1;
  const auto deadline = start + std::chrono::minutes(10);
  while ((sz.Running() || rz.Running()) && std::chrono::steady_clock::now() < deadline) {
    if (sz.Running()) szExit = sz.Wait(0);
    if (rz.Running()) rzExit = rz.Wait(0);
    usleep(500);
  }
  TRun run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const TChild& measured = side == sdReceiver ? rz : sz;
  run.PeakKiB = measured.PeakKiB();
  run.Cpu = measured.CpuSeconds();
  if (szExit != 0 || rzExit != 0) throw std::runtime_error("a session failed");
  const fs::path got = dest / (ourReceiver ? "BENCH.BIN" : "bench.bin");
  if (fs::file_size(got) != fs::file_size(dir.Root() / "src" / "bench.bin")) throw std::runtime_error("short file");
  return run;
}

// The fixed cost of a session: the median of three with an empty file.
double FixedSeconds(TSide side, bool ours) {
  static double fixed[2][2] = {{-1, -1}, {-1, -1}};
  double& f = fixed[side][ours];
  if (f < 0) {
    TBenchDir empty(0);
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) t.push_back(Session(empty, side, ours).Seconds);
    std::sort(t.begin(), t.end());
    f = t[1];
  }
  return f;
}

void Compare(benchmark::State& state, TSide side) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  const TBenchDir dir(bytes);
  const double fixed[2] = {FixedSeconds(side, false), FixedSeconds(side, true)};
  double seconds[2] = {0, 0};
  double cpu[2] = {0, 0};
  long peak[2] = {0, 0};
  int turn = 0;
  for (auto _ : state) {
    // Alternate which receiver goes first.
    for (int k = 0; k < 2; ++k) {
      const bool ours = (k + turn) % 2;
      const TRun run = Session(dir, side, ours);
      seconds[ours] += run.Seconds;
      cpu[ours] += run.Cpu;
      peak[ours] = std::max(peak[ours], run.PeakKiB);
    }
    ++turn;
  }
  const double n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(bytes) / 1e6;
  for (int ours = 0; ours < 2; ++ours) {
    const std::string who = ours ? "tovrik" : "lrzsz";
    const double each = seconds[ours] / n;
    state.counters[who + "_MBps"] = mb / each;
    state.counters[who + "_data_MBps"] = mb / std::max(each - fixed[ours], 1e-6);
    state.counters[who + "_peak_KiB"] = static_cast<double>(peak[ours]);
    state.counters[who + "_cpu_s"] = cpu[ours] / n;
  }
  state.counters["ratio"] = seconds[0] / seconds[1];
  state.counters["data_ratio"] = (seconds[0] / n - fixed[0]) > 0
                                     ? (seconds[0] / n - fixed[0]) / std::max(seconds[1] / n - fixed[1], 1e-6)
                                     : 0;
  state.counters["tovrik_fixed_s"] = fixed[1];
  state.counters["lrzsz_fixed_s"] = fixed[0];
}
void BM_Receive(benchmark::State& state) { Compare(state, sdReceiver); }
void BM_Send(benchmark::State& state) { Compare(state, sdSender); }
BENCHMARK(BM_Receive)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Send)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
