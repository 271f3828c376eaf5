// Throughput of the communications port as a ZModem receiver sees it: bytes from
// the far side to a reader on the port's dispatching thread, with the "rz" CR
// data trigger and the transfer engine's five timer and status triggers
// registered. Two roads:
//  - Loopback: the local server sends, TSocketPort receives (the program's own
//    loopback, Qt event loop on the main thread);
//  - SocketPair: a sender thread writes one end of a socket pair, TFdPort reads
//    the other (tovrik-cli's port).
// Readers: Bulk takes every waiting byte as one span (Peek, Consume); Byte reads
// byte by byte (InputReady, ReadByte). SlowReader lets a fast sender meet a reader
// on another thread limited to about 50 MB/s and reports the most the port ever
// held against its high-water mark, and the growth of the process's peak memory.
//   port_bench [--benchmark_...]   (TOVRIK_BENCH_MIB sets the bytes per run, default 128)
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/FdPort.h"
#include "platform/qt/SocketPort.h"
#include "platform/qt/TcpServer.h"

namespace {

using namespace tovrik;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kInFlight = 8 << 20;  // the loopback sender stays this far ahead of the reader

size_t RunBytes() {
  const char* mib = std::getenv("TOVRIK_BENCH_MIB");
  return static_cast<size_t>(mib ? std::atoi(mib) : 128) << 20;
}

// Binary bytes as a transfer carries them (so "r", "z" and CR turn up now and
// then), from a deterministic xorshift.
const std::string& Chunk() {
  static const std::string chunk = [] {
    std::string s(kChunk, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x >> 56);
    }
    return s;
  }();
  return chunk;
}

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The engine's triggers at the start of a receive, and the trigger of the
// auto-download control.
void RegisterTriggers(TComPort& port) {
  port.AddStringTrigger("rz\r", false);
  const uint16_t timeout = port.NewTimerTrigger();
  const uint16_t status = port.NewTimerTrigger();
  const uint16_t outFree = port.NewStatusTrigger(TStatusKind::skOutFree);
  const uint16_t outUsed = port.NewStatusTrigger(TStatusKind::skOutUsed);
  const uint16_t modem = port.NewStatusTrigger(TStatusKind::skModem);
  port.ArmTimerTrigger(timeout, 1092, true);
  port.ArmTimerTrigger(status, 10, true);
  port.ArmStatusTrigger(outFree, kOutputBufferSize + 1, true);  // never fires: the output stays empty
  port.ArmStatusTrigger(outUsed, 0, false);
  port.ArmStatusTrigger(modem, kCarrierChangeMask, true);
  port.SetAvailThreshold(1);
}

enum class TReader { kBulk, kByte, kSlow };

// The reader. Bulk and Byte read on the dispatching thread as the engine does;
// Slow reads from a thread of its own (as the terminal does from a busy
// user-interface thread), so the port keeps receiving until its high-water mark.
// It counts what it took and, the slow one, the most the port held.
struct TCounter {
  std::atomic<uint64_t> Taken{0};
  std::atomic<size_t> PeakUnread{0};
  std::atomic<size_t> PeakBuffer{0};
  std::atomic<bool> Stop{false};
  std::thread Slow;

  ~TCounter() {
    Stop = true;
    if (Slow.joinable()) Slow.join();
  }

  void Attach(TCustomComPort& port, TReader mode) {
    if (mode == TReader::kSlow) {
      Slow = std::thread([this, &port] {
        std::string buf(16 * 1024, '\0');
        while (!Stop) {
          PeakUnread = std::max(PeakUnread.load(), port.InBuffUsed());
          PeakBuffer = std::max(PeakBuffer.load(), port.Dispatcher().ReceiveCapacity());
          Taken += port.ReadBlock(buf.data(), buf.size());
          std::this_thread::sleep_for(std::chrono::microseconds(300));  // about 50 MB/s at most
        }
      });
      return;
    }
    port.AttachTriggerHandler(
        [this, &port, mode](const TPortEvent& ev) {
          if (ev.Msg != tmAvail) return;
          if (mode == TReader::kByte) {
            uint64_t n = 0;
            while (port.InputReady()) {
              benchmark::DoNotOptimize(port.ReadByte());
              ++n;
            }
            Taken += n;
            return;
          }
          const auto span = port.Peek();
          benchmark::DoNotOptimize(span.data());
          port.Consume(span.size());
          Taken += span.size();
        },
        hdDispatcher);
  }
};

void Report(benchmark::State& state, double seconds, const TCounter& counter, const TCustomComPort& port,
            long rssBefore) {
  state.counters["MB/s"] = static_cast<double>(RunBytes()) * static_cast<double>(state.iterations()) / seconds / 1e6;
  if (counter.PeakUnread == 0) return;
  state.counters["high_water_KiB"] = static_cast<double>(port.ReceiveHighWater()) / 1024;
  state.counters["peak_unread_KiB"] = static_cast<double>(counter.PeakUnread) / 1024;
  state.counters["peak_buffer_KiB"] = static_cast<double>(counter.PeakBuffer) / 1024;
  state.counters["rss_growth_KiB"] = static_cast<double>(PeakRssKiB() - rssBefore);
}

void BM_Loopback(benchmark::State& state, TReader mode) {
  const long rssBefore = PeakRssKiB();
  TTcpServer server;
  TSocketPort port;
  TServerSocket client = 0;
  server.SetStatusEvent(stProgress, false);
  server.OnStatus = [&](TTcpServer&, TServerSocket s, TServerStatusType t) {
    if (t == stConnect) client = s;
  };
  server.SetActive(true);
  port.SetWsAddress("127.0.0.1");
  port.SetWsPort(std::to_string(server.ServerPort()));
  port.SetOpen(true);
  server.SetAllowedPeerPort(port.LocalPort());
  QTimer wake;  // the main thread looks at the reader's progress at least this often
  wake.start(1);
  while (client == 0 || !port.CarrierPresent()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  RegisterTriggers(port);
  TCounter counter;
  counter.Attach(port, mode);

  const size_t total = RunBytes();
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t start = counter.Taken;
    const auto t0 = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (counter.Taken - start < total) {
      while (sent < total && sent - (counter.Taken - start) < kInFlight) {
        server.SendToSocket(client, Chunk());
        sent += kChunk;
      }
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, seconds, counter, port, rssBefore);
}

void BM_SocketPair(benchmark::State& state, TReader mode) {
  const long rssBefore = PeakRssKiB();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  TFdPort port(fds[0], fds[0], true);
  TCounter counter;
  RegisterTriggers(port);
  counter.Attach(port, mode);
  port.SetOpen(true);

  const size_t total = RunBytes();
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t start = counter.Taken;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread sender([&] {
      for (size_t sent = 0; sent < total; sent += kChunk)
        for (size_t off = 0; off < kChunk;) {
          const ssize_t n = write(fds[1], Chunk().data() + off, kChunk - off);
          if (n <= 0) return;
          off += static_cast<size_t>(n);
        }
    });
    while (counter.Taken - start < total) std::this_thread::sleep_for(std::chrono::microseconds(50));
    sender.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  port.SetOpen(false);
  close(fds[1]);
  Report(state, seconds, counter, port, rssBefore);
}

BENCHMARK_CAPTURE(BM_Loopback, Bulk, TReader::kBulk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Loopback, Byte, TReader::kByte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Loopback, SlowReader, TReader::kSlow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SocketPair, Bulk, TReader::kBulk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_SocketPair, Byte, TReader::kByte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SocketPair, SlowReader, TReader::kSlow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
