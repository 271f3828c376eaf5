// Inflate and CRC-32 speed against zlib and libdeflate, on one corpus in one run.
// Prints output MB/s for each and our ratio to each peer at the end.
//   inflate_bench [--benchmark_...]   (TOVRIK_BENCH_MIB sets the corpus size, default 64)
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "BenchCorpus.h"
#include "archive/ArchiveTypes.h"
#include "platform/Crc.h"
#include "archive/InflateDecoder.h"

namespace {

using tovrik::TSeekOrigin;

// One prepared input shared by the benchmarks: the inflate ones decode Deflated and compare with
// Plain's size, the CRC ones read Plain, and Crc is the expected checksum for both groups.
struct TCorpus {
  std::vector<uint8_t> Plain;
  std::vector<uint8_t> Deflated;  // raw deflate, zlib level 6
  uint32_t Crc = 0;
};

// Built on the first call and then handed out read-only for the rest of the process. A failure in
// zlib throws, so no benchmark runs on a half-built corpus.
const TCorpus& Corpus() {
  static const TCorpus corpus = [] {
    TCorpus c;
    const char* mib = std::getenv("TOVRIK_BENCH_MIB");
    // The shift turns MiB into bytes: 64 << 20 is 67,108,864.
    c.Plain = tovrik::bench::MakeCorpus(static_cast<size_t>(mib ? std::atoi(mib) : 64) << 20);
    // zlib supplies the reference checksum, so the other CRC implementations are checked against
    // an independent result.
    c.Crc = static_cast<uint32_t>(crc32(0, c.Plain.data(), static_cast<uInt>(c.Plain.size())));
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KiB window and no zlib header or trailer.
    // The decoders below expect exactly this form, so -15 here and in ZlibInflate must stay in
    // step.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    // The bound depends on the settings just given, so it is asked for after the init. With that
    // much room a single Z_FINISH call can complete the stream.
    c.Deflated.resize(deflateBound(&z, c.Plain.size()));
    z.next_in = c.Plain.data();
    z.avail_in = static_cast<uInt>(c.Plain.size());
    z.next_out = c.Deflated.data();
    z.avail_out = static_cast<uInt>(c.Deflated.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    // Drops the unused tail of the bound, because the decoders take Deflated.size() as the length
    // of their input.
    c.Deflated.resize(z.total_out);
    deflateEnd(&z);
    std::fprintf(stderr, "corpus: %zu bytes, deflated to %zu (%.1f%%)\n", c.Plain.size(), c.Deflated.size(),
                 100.0 * c.Deflated.size() / c.Plain.size());
    return c;
  }();
  return corpus;
}

// A source over the corpus without copying it.
class TViewStream : public tovrik::TStream {
 public:
  TViewStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(void* buffer, size_t count) override {
    // Near the end the count is cut to what is left: with 100 bytes remaining, a request for 4096
    // returns 100 and the next one returns 0.
    size_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }
  // The offset is signed and added to the chosen base, so soCurrent with 0 just reports the
  // position and soEnd with -4 lands four bytes before the end.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(pos_)
                                                      : static_cast<int64_t>(size_);
    pos_ = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(pos_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A destination into a buffer allocated once, as the peers decode into one.
class TBufferSink : public tovrik::TStream {
 public:
  // Holds a reference, so the vector must outlive the sink. Its size, not its capacity, is the
  // limit for writes, and it is never grown here.
  explicit TBufferSink(std::vector<uint8_t>& buffer) : buffer_(buffer) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* data, size_t count) override {
    // A block is taken whole or refused with 0. With 10 bytes left, a write of 11 stores nothing
    // and leaves the position alone.
    if (count > buffer_.size() - pos_) return 0;
    std::memcpy(buffer_.data() + pos_, data, count);
    pos_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::soBeginning) pos_ = static_cast<size_t>(offset);
    else if (origin == TSeekOrigin::soCurrent) pos_ = static_cast<size_t>(static_cast<int64_t>(pos_) + offset);
    return static_cast<int64_t>(pos_);
  }

 private:
  std::vector<uint8_t>& buffer_;
  size_t pos_ = 0;
};

// An error set here also keeps the run's rate out of the summary, since TRateReporter ignores
// failed runs.
void Check(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("wrong output");
}

void BM_Inflate_Tovrik(benchmark::State& state) {
  const TCorpus& c = Corpus();
  // Allocated and zero-filled before the loop, so that the timing covers decoding and not memory
  // setup.
  std::vector<uint8_t> out(c.Plain.size());
  for (auto _ : state) {
    // New streams start again at position 0, while the output buffer behind the sink is reused.
    TViewStream in(c.Deflated.data(), c.Deflated.size());
    TBufferSink sink(out);
    tovrik::TDeflateHelper helper;
    // The checksum comes back from the same call, so its cost is part of this time. The fair
    // comparison is therefore with the WithCrc variants of the peers.
    uint32_t crc = tovrik::Inflate(in, sink, helper);
    Check(state, crc == c.Crc && helper.NormalSize == static_cast<int64_t>(c.Plain.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.Plain.size()));
}

// The peers do not compute a CRC while decoding; the checked variant adds
// zlib's own crc32 over the output, which is what a ZIP extractor does.
void ZlibInflate(benchmark::State& state, bool with_crc) {
  const TCorpus& c = Corpus();
  std::vector<uint8_t> out(c.Plain.size());
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    // The cast only satisfies zlib's non-const field; inflate does not write to its input.
    z.next_in = const_cast<Bytef*>(c.Deflated.data());
    z.avail_in = static_cast<uInt>(c.Deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // All input and an output buffer of the exact size are supplied at once, so one call must
    // reach Z_STREAM_END.
    int rc = inflate(&z, Z_FINISH);
    size_t produced = z.total_out;
    inflateEnd(&z);
    bool ok = rc == Z_STREAM_END && produced == c.Plain.size();
    // The short circuit skips the checksum when decoding has already failed.
    if (with_crc) ok = ok && crc32(0, out.data(), static_cast<uInt>(produced)) == c.Crc;
    Check(state, ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.Plain.size()));
}
void BM_Inflate_Zlib(benchmark::State& state) { ZlibInflate(state, false); }
void BM_Inflate_ZlibWithCrc(benchmark::State& state) { ZlibInflate(state, true); }

// One decompressor serves every iteration, so its allocation is not timed, whereas ZlibInflate
// sets up its state each time. The checked variant uses libdeflate's own CRC-32.
void LibdeflateInflate(benchmark::State& state, bool with_crc) {
  const TCorpus& c = Corpus();
  std::vector<uint8_t> out(c.Plain.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t produced = 0;
    auto rc = libdeflate_deflate_decompress(d, c.Deflated.data(), c.Deflated.size(), out.data(), out.size(),
                                            &produced);
    bool ok = rc == LIBDEFLATE_SUCCESS && produced == c.Plain.size();
    if (with_crc) ok = ok && libdeflate_crc32(0, out.data(), produced) == c.Crc;
    Check(state, ok);
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.Plain.size()));
}
void BM_Inflate_Libdeflate(benchmark::State& state) { LibdeflateInflate(state, false); }
void BM_Inflate_LibdeflateWithCrc(benchmark::State& state) { LibdeflateInflate(state, true); }

// Taking the callable as a template parameter lets the compiler inline each wrapper. Comparing the
// result on every pass also keeps the computation from being optimised away.
template <typename F>
void CrcBench(benchmark::State& state, F crc) {
  const TCorpus& c = Corpus();
  for (auto _ : state) Check(state, crc(c.Plain.data(), c.Plain.size()) == c.Crc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.Plain.size()));
}
void BM_Crc32_Tovrik(benchmark::State& state) {
  CrcBench(state, [](const uint8_t* p, size_t n) { return tovrik::Crc32(p, n); });
}
void BM_Crc32_TovrikPortable(benchmark::State& state) {
  // The portable routine works on the raw CRC register, so the all-ones start and the final
  // inversion are done here to match the reference.
  CrcBench(state, [](const uint8_t* p, size_t n) { return ~tovrik::UpdateCrc32Portable(0xFFFFFFFFu, p, n); });
}
void BM_Crc32_Zlib(benchmark::State& state) {
  CrcBench(state, [](const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n))); });
}
void BM_Crc32_Libdeflate(benchmark::State& state) {
  CrcBench(state, [](const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); });
}

// The registered names are the function names, and main looks rates up by these strings. Renaming
// a benchmark without changing main drops its line from the summary silently.
BENCHMARK(BM_Inflate_Tovrik)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_ZlibWithCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Libdeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_LibdeflateWithCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Tovrik)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_TovrikPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Libdeflate)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's rate for the summary.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Rates;  // MB/s by benchmark name
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // The library derives this counter from SetBytesProcessed. Dividing by 1e6 gives decimal
      // megabytes: 250,000,000 bytes per second is stored as 250. If a name is reported again, the
      // later rate replaces the earlier one.
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && !r.error_occurred) Rates[r.benchmark_name()] = it->second.value / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// A benchmark filtered out on the command line or failed has no rate: without ours nothing is
// printed, and a missing peer is passed over. At 900 MB/s against 600 the ratio is 1.50, so above
// 1 means ours is faster.
void Summary(const std::map<std::string, double>& rates, const std::string& ours,
             const std::vector<std::string>& peers) {
  auto it = rates.find(ours);
  if (it == rates.end()) return;
  std::printf("%-32s %9.0f MB/s\n", ours.c_str(), it->second);
  for (const std::string& p : peers) {
    auto jt = rates.find(p);
    if (jt != rates.end())
      std::printf("  vs %-28s %9.0f MB/s   ratio %.2f\n", p.c_str(), jt->second, it->second / jt->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the corpus before any benchmark starts, so its generation and compression stay out of
  // the first one's run.
  Corpus();
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSummary (output MB/s; ratio = ours / peer)\n");
  Summary(reporter.Rates, "BM_Inflate_Tovrik",
          {"BM_Inflate_Zlib", "BM_Inflate_ZlibWithCrc", "BM_Inflate_Libdeflate", "BM_Inflate_LibdeflateWithCrc"});
  Summary(reporter.Rates, "BM_Crc32_Tovrik", {"BM_Crc32_Zlib", "BM_Crc32_Libdeflate"});
  Summary(reporter.Rates, "BM_Crc32_TovrikPortable", {"BM_Crc32_Zlib", "BM_Crc32_Libdeflate"});
  benchmark::Shutdown();
  return 0;
}
