// Packing a reply file into its reply packet: the ZIP writer against zlib's raw
// deflate with zlib's CRC-32 at the writer's level 6 (what the writer cannot be
// faster than) and at level 9 (the size it would save), and the whole "Pack
// Replies" with its file reads, writes, fsync and rename, without and with a
// sidecar that brings HEADERS.DAT. The reply file holds replies built by the program's own code.
//   pack_bench [--benchmark_...]   (TOVRIK_BENCH_MIB sets the reply file's size, default 8)
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/ArchiveTypes.h"
#include "archive/ZipWriter.h"
#include "qwk/QWKControl.h"
#include "qwk/QwkReply.h"
#include "qwk/ReplyHeaders.h"
#include "qwk/ReplyPacket.h"

namespace {

namespace fs = std::filesystem;

// Replies of 1 to 4 KiB of varied text lines after the BBS ID block.
const std::string& ReplyFile() {
  static const std::string file = [] {
    const char* mib = std::getenv("TOVRIK_BENCH_MIB");
    const size_t size = static_cast<size_t>(mib ? std::atoi(mib) : 8) << 20;
    std::string f(128, ' ');
    f.replace(0, 5, "OWLBB");
    tovrik::QwkBlock answered{};
    tovrik::PutFieldText("ANN", answered, tovrik::QwkHeader::From);
    tovrik::ReplyFields fields;
    fields.Subject = "Re: the picnic";
    fields.ConferenceNumber = "4001";
    fields.UserHandle = "Quick Writer";
    fields.Now = {2024, 3, 5, 7, 8, 9};
    static const char* words[] = {"picnic", "board", "sysop", "the", "door", "message", "reply", "packet",
                                  "caf\x82", "tonight", "modem", "and", "of", "to", "net", "mail"};
    unsigned seed = 12345;
    for (int n = 0; f.size() < size; ++n) {
      std::string text = "> Quoted line " + std::to_string(n) + "\r\n";
      const size_t length = 1024 + (n * 977) % 3072;
      while (text.size() < length) {
        seed = seed * 1103515245u + 12345u;
        text += words[(seed >> 16) % 16];
        text += (seed >> 8) % 9 == 0 ? "\r\n" : " ";
      }
      f += tovrik::BuildReply(answered, fields, text);
    }
    std::fprintf(stderr, "reply file: %zu bytes\n", f.size());
    return f;
  }();
  return file;
}

void BM_ZipWriter(benchmark::State& state) {
  const std::string& msg = ReplyFile();
  for (auto _ : state) {
    tovrik::TMemoryStream source(msg), out;
    tovrik::TZipWriter zip(out);
    zip.AddDeflated("OWLBB.MSG", source, 0x58650000);
    zip.Finish();
    benchmark::DoNotOptimize(out.Data().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_ZipWriter)->Unit(benchmark::kMillisecond);

void BM_ZlibDeflate(benchmark::State& state) {
  const std::string& msg = ReplyFile();
  std::vector<Bytef> out(compressBound(static_cast<uLong>(msg.size())));
  for (auto _ : state) {
    z_stream z{};
    if (deflateInit2(&z, static_cast<int>(state.range(0)), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(msg.data()));
    z.avail_in = static_cast<uInt>(msg.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate");
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(msg.data()), static_cast<uInt>(msg.size())));
    state.counters["ratio%"] = 100.0 * static_cast<double>(z.total_out) / static_cast<double>(msg.size());
    deflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_ZlibDeflate)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

// With a sidecar giving every reply a subject longer than its field: the reply
// file is read and parsed, and HEADERS.DAT comes with it.
void BM_PackReplies(benchmark::State& state) {
  const bool withHeaders = state.range(0) != 0;
  const std::string& msg = ReplyFile();
  char pattern[] = "/tmp/tovrik-pack-bench-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  const fs::path dir = pattern;
  fs::create_directories(dir / "owl");
  std::ofstream(dir / "owl" / "OWLBB.MSG", std::ios::binary)
      .write(msg.data(), static_cast<std::streamsize>(msg.size()));
  if (withHeaders) {
    const tovrik::TReplyFileContents contents = tovrik::ParseReplyFile(msg);
    std::vector<tovrik::TSidecarEntry> entries;
    for (const auto& m : contents.Messages) {
      entries.push_back(tovrik::MakeSidecarEntry(
          contents, m, {"Ann", "Re: the picnic, the boats, and who brings the food", std::nullopt, std::nullopt}));
    }
    std::ofstream(tovrik::SidecarPath(dir / "owl" / "OWLBB.MSG"), std::ios::binary) << tovrik::FormatSidecar(entries);
  }
  for (auto _ : state) {
    if (!tovrik::PackReplies(dir / "owl", "OWLBB", dir)) state.SkipWithError("nothing packed");
  }
  state.counters["packet KiB"] = static_cast<double>(fs::file_size(dir / "OWLBB.REP")) / 1024.0;
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_PackReplies)->Arg(0)->Arg(1)->ArgName("headers")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
