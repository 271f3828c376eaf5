// The mail run's fetch of a 50 MiB packet from 127.0.0.1, as whole programs:
// tovrik-cli mailrun against the curl command fetching the same file from the
// same server, over plain FTP (pyftpdlib) and over HTTPS (the tests' QWK
// endpoint, which tovrik-cli also sends its ?received= confirmation to). Each
// iteration is one fetch into an empty folder, ten for each program and road.
// The counter MB/s is the packet's size over the whole program's time.
//   mailrun_bench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/MailPeers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovrik::test::TChildProcess;
using tovrik::test::TMailPeer;
using tovrik::test::TMailServer;
using tovrik::test::TMailServerOptions;

constexpr size_t kPacketSize = size_t{50} << 20;
const std::string kQwkId = "BENCHBBS";

// The servers, their packet, the certificate and a home with the .netrc, for
// the whole program.
struct TScratch {
  fs::path Root;
  std::unique_ptr<TMailServer> Ftp, Https;
  TMailServerOptions Options;

  TScratch() {
    std::string pattern = (fs::temp_directory_path() / "tovrik-mailrun-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Root = pattern;
    for (const char* d : {"server", "home", "get"}) fs::create_directories(Root / d);
    std::mt19937_64 random(29);
    std::string data(kPacketSize, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(&data[i], &v, 8);
    }
    std::ofstream(Root / "server" / (kQwkId + ".qwk"), std::ios::binary) << data;
    if (!tovrik::test::MailPeersMissing().empty()) throw std::runtime_error(tovrik::test::MailPeersMissing());
    if (!tovrik::test::MakeCertificate(Root, "bbs")) throw std::runtime_error("openssl made no certificate");
    Options.QwkId = kQwkId;
    Options.Certificate = (Root / "bbs").string();
    Options.KeepPacket = true;
    std::ofstream(Root / "home" / ".netrc")
        << "machine 127.0.0.1 login " << Options.User << " password \"" << Options.Password << "\"\n";
    fs::permissions(Root / "home" / ".netrc", fs::perms::owner_read | fs::perms::owner_write);
    Ftp = std::make_unique<TMailServer>(TMailPeer::Ftp, Root / "server", Options);
    Https = std::make_unique<TMailServer>(TMailPeer::Https, Root / "server", Options);
    if (!Ftp->Listening() || !Https->Listening()) throw std::runtime_error("a server did not start");
  }
  ~TScratch() {
    Ftp.reset();
    Https.reset();
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
};

TScratch& Scratch() {
  static TScratch scratch;
  return scratch;
}

// One fetch into the empty folder; false when the program failed or the file
// is not whole.
bool Fetch(TMailPeer peer, bool ours) {
  TScratch& s = Scratch();
  const fs::path get = s.Root / "get";
  fs::remove_all(get);
  fs::create_directories(get);
  const TMailServer& server = peer == TMailPeer::Ftp ? *s.Ftp : *s.Https;
  const std::string ca = (s.Root / "bbs.pem").string();
  std::vector<std::string> argv;
  if (ours) {
    argv = {"env", "HOME=" + (s.Root / "home").string(), TOVRIK_CLI_PATH, "mailrun", server.Url(),
            "--qwkid", kQwkId, "--get", get.string(), "--ca", ca};
  } else {
    const std::string url = peer == TMailPeer::Ftp ? server.Url() + kQwkId + ".qwk" : server.Url();
    argv = {"curl", "--silent", "--show-error", "--fail", "--user", s.Options.User + ":" + s.Options.Password,
            "--cacert", ca, "--output", (get / (kQwkId + ".QWK")).string(), url};
  }
  TChildProcess child(argv, false);
  if (!child.Exited(std::chrono::minutes(5)) || child.ExitCode != 0) return false;
  std::error_code ec;
  return fs::file_size(get / (kQwkId + ".QWK"), ec) == kPacketSize;
}

void BM_Fetch(benchmark::State& state, TMailPeer peer, bool ours) {
  try {
    Scratch();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!Fetch(peer, ours)) {
      state.SkipWithError("the fetch failed");
      return;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += took;
    state.SetIterationTime(took);
  }
  state.counters["MB/s"] = benchmark::Counter(double(kPacketSize) * double(state.iterations()) / seconds / 1e6);
}

BENCHMARK_CAPTURE(BM_Fetch, Ftp_Tovrik, TMailPeer::Ftp, true)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, Ftp_Curl, TMailPeer::Ftp, false)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, Https_Tovrik, TMailPeer::Https, true)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, Https_Curl, TMailPeer::Https, false)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
