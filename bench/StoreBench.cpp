// The mail store's import: the real packet (2,037 messages) into a new store,
// full-text index included, from its unpacked folder and from memory; and a
// series of 500 generated packets of 100 messages into one growing store.
//   store_bench [--benchmark_...]   run from the project root
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "StoreCorpus.h"
#include "archive/UnZipper.h"
#include "archive/ZipAlias.h"
#include "store/MailStore.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrik;

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("tovrik-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

void RemoveStore(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

// The packet unpacked once into a folder, as the reader leaves it.
const fs::path& UnpackedPacket() {
  static const fs::path dir = [] {
    const fs::path d = Scratch("HISPAMSX");
    fs::create_directories(d);
    const char* given = std::getenv("TOVRIK_BENCH_PACKET");
    TZipAlias alias(fs::absolute(given ? given : "tests/fixtures/qwk-real/HISPAMSX.QWK"));
    TUnZipper unzipper;
    unzipper.SetBaseDirectory(d.string());
    unzipper.SetFileName(alias.Path());
    unzipper.ExtractByMask("*.*");
    unzipper.ReleaseArchive();
    return d;
  }();
  return dir;
}

// Reading the folder (control file, message file, HEADERS.DAT, full headers)
// and importing it, as opening a packet does.
void BM_ImportPacketFolder(benchmark::State& state) {
  const fs::path file = Scratch("folder.db");
  int64_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStore(file);
    auto store = std::make_unique<TMailStore>(file);
    state.ResumeTiming();
    messages = store->Import(UnpackedPacket()).Added;
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  RemoveStore(file);
  state.counters["messages"] = static_cast<double>(messages);
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_ImportPacketFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The store's share alone: the packet already read.
void BM_ImportScannedPacket(benchmark::State& state) {
  const fs::path file = Scratch("scanned.db");
  const TScannedPacket& packet = bench::SourcePacket();
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStore(file);
    auto store = std::make_unique<TMailStore>(file);
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->Import(packet).Added);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  RemoveStore(file);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packet.Messages.size()));
}
BENCHMARK(BM_ImportScannedPacket)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 500 packets of 100 messages, one after the other into one store.
void BM_ImportGeneratedPackets(benchmark::State& state) {
  constexpr int kPackets = 500, kMessages = 100;
  std::vector<TScannedPacket> packets;
  for (int i = 0; i < kPackets; ++i) packets.push_back(bench::GeneratedPacket(i, kMessages, 1));
  const fs::path file = Scratch("series.db");
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStore(file);
    auto store = std::make_unique<TMailStore>(file);
    state.ResumeTiming();
    for (const TScannedPacket& p : packets) benchmark::DoNotOptimize(store->Import(p).Added);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["store_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  RemoveStore(file);
  state.SetItemsProcessed(state.iterations() * kPackets * kMessages);
}
BENCHMARK(BM_ImportGeneratedPackets)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Scratch("").parent_path(), ec);
  return 0;
}
