// The transfer engine's receive path: the buffered writer on its own, and whole
// receives through a descriptor port on a socket pair, where every burst of
// bytes is one data-available step that drains what is waiting.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include <sys/socket.h>

#include "platform/FdPort.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolEngine.h"

namespace tovrik {
namespace {

// The process id keeps concurrent runs apart. The path is built once, so the writer, the protocol
// and the final removal all name the same file.
std::filesystem::path ScratchFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tovrik-bench-" + std::to_string(getpid()));
  return path;
}

// Blocks of one subpacket's size through WriteReceivedBlock into a real file.
void BM_WriteReceivedBlock(benchmark::State& state) {
  const size_t block = static_cast<size_t>(state.range(0));
  const std::string data(block, 'q');
  // 4 MiB per iteration: 4096 blocks of 1024 bytes, or 512 of 8192.
  constexpr int64_t kFile = 4 << 20;
  for (auto _ : state) {
    TransferState st;
    st.Pathname = ScratchFile().string();
    // Set before the open, because from the second iteration on the file of the previous one is
    // still there; it is removed only after the loop.
    st.Settings.WriteFailAction = wfWriteAnyway;
    OpenForWriteGeneric(st);
    for (int64_t at = 0; at < kFile; at += static_cast<int64_t>(block)) {
      WriteBlockBuffered(st, reinterpret_cast<const uint8_t*>(data.data()), block);
      st.FileOffset += static_cast<int64_t>(block);
    }
    CloseWrittenGeneric(st);
  }
  std::filesystem::remove(ScratchFile());
  state.SetBytesProcessed(state.iterations() * kFile);
}
BENCHMARK(BM_WriteReceivedBlock)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

// Takes every waiting byte as file data until the announced size has arrived.
class TDrainProtocol final : public TTransferProtocol {
 public:
  explicit TDrainProtocol(int64_t size) : size_(size) {}
  TProtocolType Type() const override { return ptZmodem; }
  void ReceiverPrepare(TransferState& st) override {
    ResetTransferCounters(st);
    ShowFirstStatus(st);
    st.Pathname = ScratchFile().string();
    st.Settings.WriteFailAction = wfWriteAnyway;
    OpenForWrite(st);
    st.AnnouncedSize = size_;
    done_ = false;
  }
  TPassMode ReceiverStep(TransferState& st, const TStepEvent& ev) override {
    // The start step returns before touching the port; the bytes are taken in the steps that
    // follow.
    if (ev.Msg == smStart) return pmWait;  // on the starting thread, where Peek is not allowed
    const auto bytes = st.Port->Peek();
    if (!bytes.empty()) {
      // The bytes are written out before Consume releases them from the port, and FileOffset moves
      // on by the same count, so it equals the bytes received so far.
      WriteReceivedBlock(st, bytes.data(), bytes.size());
      st.FileOffset += static_cast<int64_t>(bytes.size());
      st.BytesTransferred = st.FileOffset;
      st.Port->Consume(bytes.size());
      ++steps_;
    }
    // Completion is judged by the count alone, not by the sender closing its end. The file is
    // closed and done_ set before FinishTransfer is called.
    if (st.FileOffset >= size_) {
      CloseWritten(st);
      ShowLastStatus(st);
      done_ = true;
      FinishTransfer(st);
    }
    return pmWait;
  }
  bool Done() const override { return done_; }
  const char* StateName() const override { return "drain"; }
  void EnterErrorState(TransferState&) override {}
  void SendCancelSequence(TransferState& st) override { st.Status = tsCancelRequested; }
  int64_t Steps() const { return steps_; }

 private:
  int64_t size_;
  bool done_ = true;
  // Counts only the steps that found bytes waiting; the benchmark divides the total bytes by it.
  int64_t steps_ = 0;
};

// Each iteration builds a new socket pair, port and protocol, and that setup is part of the
// measured time. This thread plays the sender on fds[1] while the protocol receives through
// fds[0], then it waits for the finish callback.
void BM_ReceiveThroughPort(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::string chunk(16 * 1024, 'z');
  int64_t steps = 0;
  for (auto _ : state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    TFdPort port(fds[0], fds[0], true);
    port.SetOpen(true);
    TProtocol protocol;
    protocol.SetComPort(&port);
    // The protocol object takes ownership; the raw pointer is kept to read Steps() while protocol
    // is still alive in this iteration.
    auto* drain = new TDrainProtocol(size);
    protocol.SetProtocol(std::unique_ptr<TTransferProtocol>(drain));
    std::atomic<bool> finished{false};
    protocol.OnProtocolFinish = [&](TCustomProtocol&, int) { finished = true; };
    protocol.ReceiveFiles();
    for (int64_t sent = 0; sent < size;) {
      // A write may accept less than asked, so sent advances by what was taken. The minimum trims
      // the last chunk so that no more than size bytes go out.
      const ssize_t n = write(fds[1], chunk.data(), std::min<int64_t>(size - sent, chunk.size()));
      if (n > 0) sent += n;
    }
    while (!finished) std::this_thread::yield();
    steps += drain->Steps();
    port.SetOpen(false);
    close(fds[1]);
  }
  std::filesystem::remove(ScratchFile());
  state.SetBytesProcessed(state.iterations() * size);
  // The average burst drained per step: 1 MiB received in 64 steps gives 16384. The fallback to 1
  // avoids dividing by zero when no step was counted.
  state.counters["bytes_per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations() * size) / static_cast<double>(steps ? steps : 1));
}
// Wall time is used because the receiving is not done on this thread, whose own processor time
// would miss it.
BENCHMARK(BM_ReceiveThroughPort)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tovrik

BENCHMARK_MAIN();
