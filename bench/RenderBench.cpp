// Whole process against whole process: "tovrik-cli render FILE" and the libvterm
// driver "vterm_render FILE" on the same BBS-like stream (80 x 40 screen), each
// run as its own process with its output thrown away, as code page 437 and, with
// --utf8 on both, as UTF-8. Wall time per run, MB/s,
// the process's peak memory, and our ratio. Both programs are looked up beside
// this one.
//   render_bench [--benchmark_...]   (TOVRIK_BENCH_MIB sets the stream size, default 32)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TerminalStream.h"

namespace {

namespace fs = std::filesystem;

// The stream written once to a temporary file, removed at exit.
class TStreamFile {
 public:
  explicit TStreamFile(bool utf8) {
    const std::string stream = utf8 ? tovrik::bench::MakeUtf8TerminalStream(tovrik::bench::StreamSize(), 40, 80)
                                    : tovrik::bench::MakeTerminalStream(tovrik::bench::StreamSize(), 40, 80);
    size_ = stream.size();
    std::string pattern = (fs::temp_directory_path() / "render-bench-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0 || ::write(fd, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size())) {
      std::perror("render_bench: cannot write the stream");
      std::exit(1);
    }
    ::close(fd);
    path_ = pattern;
  }
  ~TStreamFile() { ::unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }
  size_t Size() const { return size_; }

 private:
  std::string path_;
  size_t size_ = 0;
};

const TStreamFile& Stream(bool utf8 = false) {
  static const TStreamFile file(false), utf8File(true);
  return utf8 ? utf8File : file;
}

std::string Beside(const char* program) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / program).string();
}

// Runs the command with standard output to /dev/null; its peak memory in KiB.
// fork rather than posix_spawn: a vfork-style child reports this process's own
// peak as its starting point, a forked one only what this process holds now
// (the stream is no longer in memory by then).
long RunToEnd(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull < 0 || ::dup2(devnull, STDOUT_FILENO) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "render_bench: %s failed\n", argv[0]);
    std::exit(1);
  }
  return usage.ru_maxrss;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

void RenderProcess(benchmark::State& state, const char* name, std::vector<std::string> args, bool utf8 = false) {
  args.push_back(Stream(utf8).Path());
  double seconds = 0;
  long peak = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    peak = RunToEnd(args);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    seconds += s;
  }
  const double mbs = static_cast<double>(Stream(utf8).Size()) * state.iterations() / seconds / 1e6;
  state.counters["MB/s"] = mbs;
  state.counters["peak_MiB"] = peak / 1024.0;
  Rates()[name] = mbs;
}

void BM_TovrikCliRender(benchmark::State& state) {
  RenderProcess(state, "tovrik-cli render", {Beside("tovrik-cli"), "render"});
}

void BM_VtermRender(benchmark::State& state) { RenderProcess(state, "vterm_render", {Beside("vterm_render")}); }

void BM_TovrikCliRenderUtf8(benchmark::State& state) {
  RenderProcess(state, "tovrik-cli render --utf8", {Beside("tovrik-cli"), "render", "--utf8"}, true);
}

void BM_VtermRenderUtf8(benchmark::State& state) {
  RenderProcess(state, "vterm_render --utf8", {Beside("vterm_render"), "--utf8"}, true);
}

BENCHMARK(BM_TovrikCliRender)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VtermRender)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TovrikCliRenderUtf8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VtermRenderUtf8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "stream: %zu bytes in %s\n", Stream().Size(), Stream().Path().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = Rates();
  for (const char* suffix : {"", " --utf8"}) {
    const std::string ours = std::string("tovrik-cli render") + suffix, peer = std::string("vterm_render") + suffix;
    if (r.count(ours) && r.count(peer))
      std::printf("%s %.1f MB/s, %s %.1f MB/s, ratio %.2f (whole processes)\n", ours.c_str(), r[ours],
                  peer.c_str(), r[peer], r[ours] / r[peer]);
  }
  return 0;
}
