// The reader's own work on a real packet, without the terminal: reading
// HEADERS.DAT, and laying every message of the packet out for the screen (full
// header values, header lines left out of the text, lines wrapped to rows).
//   reader_bench [--benchmark_...]   run from the project root; TOVRIK_BENCH_PACKET
//   names another packet than tests/fixtures/qwk-real/HISPAMSX.QWK
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/UnZipper.h"
#include "qwk/FullHeader.h"
#include "qwk/QWKControl.h"
#include "qwk/ScreenRows.h"

namespace {

namespace fs = std::filesystem;
using namespace tovrik;

struct TPacketFiles {
  std::string Headers;   // HEADERS.DAT
  std::string Messages;  // MESSAGES.DAT
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The packet's two files, unpacked once by the program's own unzipper.
const TPacketFiles& Packet() {
  static const TPacketFiles files = [] {
    const char* given = std::getenv("TOVRIK_BENCH_PACKET");
    const fs::path packet = given ? given : "tests/fixtures/qwk-real/HISPAMSX.QWK";
    const fs::path dir = fs::temp_directory_path() / ("tovrik-reader-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path zip = dir / "packet.ZIP";
    fs::copy_file(packet, zip);
    TUnZipper unzipper;
    unzipper.SetBaseDirectory(dir.string());
    unzipper.SetFileName(zip.string());
    unzipper.ExtractByMask("*.*");
    unzipper.ReleaseArchive();
    TPacketFiles read;
    if (auto headers = FindPacketFile(dir, "HEADERS.DAT")) read.Headers = Slurp(*headers);
    if (auto messages = FindPacketFile(dir, "MESSAGES.DAT")) read.Messages = Slurp(*messages);
    fs::remove_all(dir);
    if (read.Messages.empty()) {
      std::fprintf(stderr, "no MESSAGES.DAT in %s\n", packet.c_str());
      std::exit(1);
    }
    return read;
  }();
  return files;
}

void BM_ParseHeadersDat(benchmark::State& state) {
  const TPacketFiles& p = Packet();
  std::size_t sections = 0;
  for (auto _ : state) {
    const THeadersFile file = THeadersFile::Parse(p.Headers);
    sections = file.Size();
    benchmark::DoNotOptimize(sections);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.Headers.size()));
  state.counters["sections"] = static_cast<double>(sections);
}
BENCHMARK(BM_ParseHeadersDat)->Unit(benchmark::kMillisecond);

// Every message as the reader lays it out: the header block's count, the text
// blocks, the full values and the rows of every line.
void BM_LayOutEveryMessage(benchmark::State& state) {
  const TPacketFiles& p = Packet();
  const THeadersFile headers = THeadersFile::Parse(p.Headers);
  const auto blocks = static_cast<int64_t>(p.Messages.size() / QwkBlockSize);
  std::size_t messages = 0, rows = 0;
  for (auto _ : state) {
    messages = rows = 0;
    for (int64_t b = 2; b <= blocks;) {
      QwkBlock header;
      std::copy_n(p.Messages.data() + (b - 1) * QwkBlockSize, QwkBlockSize, header.begin());
      const int32_t count = HeaderBlockCount(header);
      if (count <= 0) {
        ++b;
        continue;
      }
      const int64_t last = std::min<int64_t>(b + count - 1, blocks);
      const std::string_view text(p.Messages.data() + b * QwkBlockSize,
                                  static_cast<std::size_t>(last - b) * QwkBlockSize);
      const TFullHeader full = FullHeader(header, text, headers.Find(b));
      const std::string_view body = text.substr(full.TextStart);
      for (std::size_t start = 0;;) {
        const std::size_t end = body.find(static_cast<char>(QwkLineEnd), start);
        rows += WrapToRows(body.substr(start, end == std::string_view::npos ? end : end - start)).size();
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      ++messages;
      b += count;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.Messages.size()));
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LayOutEveryMessage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
