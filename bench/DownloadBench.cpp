// The online download, end to end: the time from the key that starts the BBS's
// ZModem send to the file being complete in the download folder, for a 10 MiB
// file through tovrik-test-bbs (Debian's sz on the connection). Both sides run
// the same telnet client, tovrik-cli telnet:
//   Tovrik  tovrik-cli telnet ADDR --rz DIR: the auto-download and our receiver;
//   Lrzsz   tovrik-cli telnet ADDR with its standard input and output handed to
//           lrzsz's rz once "rz" CR has come, as a terminal would.
// Each iteration is one download on a call kept open; the received file is
// removed before the next, so that every download writes a new file.
//
// Over SSH the same BBS runs as the command of OpenSSH's sshd (the tests'
// TTestSshServer), with a 64 MiB file:
//   Tovrik  tovrik-cli ssh ADDR --rz DIR;
//   Lrzsz   OpenSSH's ssh -tt with lrzsz's rz on its standard input and output.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/SshServer.h"
#include "support/TestBbsProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovrik::test::TChildProcess;
using tovrik::test::TTestBbsProcess;
using tovrik::test::TTestSshServer;

constexpr size_t kTelnetFileSize = size_t{10} << 20;
constexpr size_t kSshFileSize = size_t{64} << 20;
const std::string kPrompt = "Your choice: ";
const std::string kName = "BENCHBBS.QWK";

struct TScratch {
  fs::path Root;
  size_t Size;
  explicit TScratch(size_t size) : Size(size) {
    std::string pattern = (fs::temp_directory_path() / "tovrik-dlbench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Root = pattern;
    fs::create_directories(Root / "door");
    fs::create_directories(Root / "dl");
    // Random bytes: the worst case for the escaping of neither side in particular.
    std::mt19937_64 random(17);
    std::string data(size, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(&data[i], &v, 8);
    }
    std::ofstream(Root / "door" / kName, std::ios::binary) << data;
  }
  ~TScratch() {
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
  fs::path Sent() const { return Root / "door" / kName; }
  fs::path Received() const { return Root / "dl" / kName; }
};

// Watches the received file from another thread and notes when it is complete.
// The first data may land in NAME.part (the program's receiver writes there
// until the file is whole) or in NAME itself (lrzsz's rz).
class TCompletion {
 public:
  TCompletion(fs::path file, size_t size) : file_(std::move(file)), size_(size), thread_([this] { Watch(); }) {}
  ~TCompletion() {
    stop_ = true;
    thread_.join();
  }
  // Waits for the file; its completion time, or none after a minute.
  std::optional<Clock::time_point> Wait() {
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!done_ && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done_) return std::nullopt;
    return at_;
  }
  // When the first data reached the file (valid once complete).
  Clock::time_point FirstData() const { return first_; }

 private:
  void Watch() {
    bool started = false;
    while (!stop_) {
      std::error_code ec, partEc;
      const uintmax_t size = fs::file_size(file_, ec);
      const uintmax_t partSize = started ? 0 : fs::file_size(fs::path(file_) += ".part", partEc);
      if (!started && ((!ec && size > 0) || (!partEc && partSize > 0))) {
        first_ = Clock::now();
        started = true;
      }
      if (!ec && size == size_) {
        at_ = Clock::now();
        done_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  fs::path file_;
  size_t size_;
  Clock::time_point first_;
  Clock::time_point at_;
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

enum TReceiver { kTovrik, kLrzsz };
enum TTransport { kTelnet, kSsh };

void Download(benchmark::State& state, TReceiver receiver, TTransport transport) {
  TScratch scratch(transport == kSsh ? kSshFileSize : kTelnetFileSize);
  const std::vector<std::string> bbsOptions{"--send", scratch.Sent().string(), "--sz-args", "-q"};
  std::optional<TTestBbsProcess> bbs;
  std::optional<TTestSshServer> sshd;
  std::vector<std::string> argv;
  if (transport == kTelnet) {
    bbs.emplace(bbsOptions);
    if (!bbs->Started()) {
      state.SkipWithError("tovrik-test-bbs did not start");
      return;
    }
    argv = {TOVRIK_CLI_PATH, "telnet", bbs->Address()};
  } else {
    sshd.emplace(bbsOptions);
    if (!sshd->Started()) {
      state.SkipWithError(sshd->Problem().c_str());
      return;
    }
    setenv("XDG_CONFIG_HOME", (scratch.Root / "config").c_str(), 1);
    if (receiver == kTovrik) {
      argv = {TOVRIK_CLI_PATH, "ssh", sshd->Address(), "--identity", sshd->UserKey(), "--accept-new-host-key"};
    } else {
      argv = {"ssh", "-tt", "-q", "-i", sshd->UserKey(), "-o", "StrictHostKeyChecking=no",
              "-o", "UserKnownHostsFile=" + (scratch.Root / "known_hosts").string(), "-o", "BatchMode=yes",
              "-p", std::to_string(sshd->Port()), sshd->User() + "@127.0.0.1"};
    }
  }
  if (receiver == kTovrik) argv.insert(argv.end(), {"--rz", (scratch.Root / "dl").string()});
  TChildProcess caller(argv, true);
  if (!caller.ReadUntil(kPrompt)) {
    state.SkipWithError("no menu from the BBS");
    return;
  }
  // The two parts of each download: from the key to the first data in the file
  // (the door starting, the receiver's first reply, the file offered and
  // opened), and from there to the last byte.
  double startup = 0, dataPhase = 0;
  for (auto _ : state) {
    fs::remove(scratch.Received());
    const size_t from = caller.Output.size();
    std::optional<Clock::time_point> complete;
    const auto start = Clock::now();
    {
      TCompletion completion(scratch.Received(), scratch.Size);
      caller.Write("D");
      if (receiver == kLrzsz) {
        if (!caller.ReadUntil("rz\r", from)) {
          state.SkipWithError("no ZModem start");
          return;
        }
        const size_t at = caller.Output.find("rz\r", from) + 3;
        TChildProcess rz({"rz", "-q"}, true, (scratch.Root / "dl").string());
        if (tovrik::test::Splice(caller, rz, caller.Output.substr(at)) != 0) {
          state.SkipWithError("rz failed");
          return;
        }
      }
      complete = completion.Wait();
      if (complete) {
        startup += std::chrono::duration<double, std::milli>(completion.FirstData() - start).count();
        dataPhase += std::chrono::duration<double, std::milli>(*complete - completion.FirstData()).count();
      }
    }
    if (!complete) {
      state.SkipWithError("the file did not arrive");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*complete - start).count());
    // The BBS's menu again, untimed.
    if (!caller.ReadUntil(kPrompt, from)) {
      state.SkipWithError("no menu after the download");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(scratch.Size));
  const double n = static_cast<double>(state.iterations());
  state.counters["to_first_data_ms"] = startup / n;
  state.counters["data_phase_ms"] = dataPhase / n;
}

void BM_Download_Tovrik(benchmark::State& state) { Download(state, kTovrik, kTelnet); }
void BM_Download_Lrzsz(benchmark::State& state) { Download(state, kLrzsz, kTelnet); }
void BM_SshDownload_Tovrik(benchmark::State& state) { Download(state, kTovrik, kSsh); }
void BM_SshDownload_Lrzsz(benchmark::State& state) { Download(state, kLrzsz, kSsh); }

BENCHMARK(BM_Download_Tovrik)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Download_Lrzsz)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SshDownload_Tovrik)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SshDownload_Lrzsz)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
