// Telnet client throughput: received batches through the receive state machine,
// and data sent to the BBS with every 255 doubled, on a connection that only
// counts what is written. Two received streams in 4 KiB batches (a batch is what
// one read of the socket gives): BBS text with CR LF line ends and a few
// negotiations, and file data in binary mode with 255 doubled (a ZModem download).
//   telnet_bench [--benchmark_...]   (TOVRIK_BENCH_MIB sets the stream size, default 32)
#include <benchmark/benchmark.h>

#include <string>

#include "BenchRandom.h"
#include "platform/TcpClient.h"
#include "telnet/TelnetClient.h"

namespace {

constexpr size_t kBatch = 4096;

class TCountingConnection final : public tovrik::TTcpClient {
 public:
  size_t Written = 0;
  void Connect(const std::string&, uint16_t) override {
    if (OnConnected) OnConnected();
  }
  bool Connecting() const override { return false; }
  bool Connected() const override { return true; }
  bool StartReading() override { return true; }
  std::string TakeInput() override { return {}; }
  void Write(std::string_view bytes) override { Written += bytes.size(); }
  void Close(bool) override {}
};

using tovrik::bench::StreamSize;
using tovrik::bench::TRandom;

// Lines of 20 to 79 characters ending in CR LF; now and then an option request.
const std::string& TextStream() {
  static const std::string s = [] {
    TRandom rnd;
    std::string out;
    while (out.size() < StreamSize()) {
      const size_t length = 20 + rnd.Next() % 60;
      for (size_t i = 0; i < length; ++i) out += static_cast<char>(' ' + rnd.Next() % 95);
      out += "\r\n";
      if (rnd.Next() % 200 == 0) out += "\xff\xfd\x18";
    }
    return out;
  }();
  return s;
}

// Random bytes as a BBS in binary mode sends them: 255 doubled.
const std::string& BinaryStream() {
  static const std::string s = [] {
    TRandom rnd;
    std::string out;
    while (out.size() < StreamSize()) {
      const char c = static_cast<char>(rnd.Next());
      out += c;
      if (c == '\xff') out += c;
    }
    return out;
  }();
  return s;
}

void Receive(benchmark::State& state, const std::string& stream, bool binary) {
  TCountingConnection tcp;
  tovrik::TTelnet telnet(tcp);
  telnet.Terminal = "ansi";
  size_t delivered = 0;
  telnet.OnDataAvailable = [&](tovrik::TTelnet&, std::string_view data) { delivered += data.size(); };
  telnet.ConnectToHost();
  if (binary) telnet.ProcessTelnetInput("\xff\xfb\x00");
  for (auto _ : state) {
    for (size_t pos = 0; pos < stream.size(); pos += kBatch)
      telnet.ProcessTelnetInput(std::string_view(stream).substr(pos, kBatch));
  }
  benchmark::DoNotOptimize(delivered);
  state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
}

void BM_ReceiveText(benchmark::State& state) { Receive(state, TextStream(), false); }
void BM_ReceiveBinary(benchmark::State& state) { Receive(state, BinaryStream(), true); }

// What the local server forwards online: 1 KiB chunks (protocol replies, pasted
// text) of random bytes.
void BM_SendData(benchmark::State& state) {
  TCountingConnection tcp;
  tovrik::TTelnet telnet(tcp);
  telnet.ConnectToHost();
  const std::string& stream = BinaryStream();
  for (auto _ : state) {
    for (size_t pos = 0; pos < stream.size(); pos += 1024) telnet.SendData(std::string_view(stream).substr(pos, 1024));
  }
  benchmark::DoNotOptimize(tcp.Written);
  state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
}

BENCHMARK(BM_ReceiveText)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReceiveBinary)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SendData)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
