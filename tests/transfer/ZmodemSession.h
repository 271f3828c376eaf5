// One ZModem session between lrzsz's sz and our receiver: tovrik-cli rz through
// a pipe pair or a socket pair, or the receiver in this process on a TFdPort;
// directly or through the fault-injection relay.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FdPort.h"
#include "support/TestSupport.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"
#include "ZmodemPeers.h"

namespace tovrik::test {

enum class TReceiverKind {
  rkCliPipes,    // tovrik-cli rz, sz's output and input on two pipes
  rkCliSocket,   // tovrik-cli rz on a socket pair
  rkInProcess,   // TProtocol on a TFdPort in this process, on a socket pair
};

struct TSessionOptions {
  std::vector<std::string> SzArgs;  // after "sz"
  std::filesystem::path SzDir;      // sz runs here
  std::filesystem::path Dest;       // files arrive here
  std::filesystem::path History;    // the history file
  TReceiverKind Receiver = TReceiverKind::rkCliPipes;
  std::optional<TFaultPlan> Faults;  // through the relay (socket pairs)
  uint32_t HandshakeWait = 0;        // in-process: the receiver's wait in ticks; 0 keeps it
  int TimeoutMs = 300000;            // for the whole session
};

struct TSessionResult {
  int SzExit = -1;
  int RzExit = -1;      // tovrik-cli; -1 in process
  std::optional<int> Finish;  // in process: the finish code
  std::string RzErr;    // tovrik-cli's standard error
  uint32_t MaxFileErrors = 0;  // in process: most errors seen on a file that arrived
  uint64_t Faults = 0;  // injected by the relay
};

// The receiver of a session in this process, with no user-interface thread:
// the notifications run on the port's dispatching thread.
class TInProcessReceiver {
 public:
  TInProcessReceiver(int fd, const TSessionOptions& o) : port_(fd, fd) {
    log_.HistoryName = o.History.string();
    protocol_.SetComPort(&port_);
    protocol_.SetProtocolType(ptZmodem);
    protocol_.SetDestinationDirectory(o.Dest.string());
    protocol_.SetZmodem8K(true);
    if (o.HandshakeWait) protocol_.SetHandshakeWait(o.HandshakeWait);
    protocol_.SetProtocolLog(&log_);
    protocol_.OnProtocolLog = [this](TCustomProtocol& p, uint16_t code) {
      if (code == LogReceiveOk) maxErrors_ = std::max(maxErrors_, p.Values().TotalErrorCount);
    };
    protocol_.OnProtocolFinish = [this](TCustomProtocol&, int code) {
      std::lock_guard lk(m_);
      finish_ = code;
      cv_.notify_all();
    };
    port_.SetOpen(true);
    protocol_.ReceiveFiles();
  }
  ~TInProcessReceiver() { port_.SetOpen(false); }

  std::optional<int> WaitFinish(int ms) {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return finish_.has_value(); });
    return finish_;
  }
  uint32_t MaxErrors() const { return maxErrors_; }

 private:
  TFdPort port_;
  TProtocolLog log_;
  TProtocol protocol_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<int> finish_;
  uint32_t maxErrors_ = 0;
};

inline TSessionResult RunSession(const TSessionOptions& o) {
  TSessionResult result;
  TempDir scratch;
  std::vector<std::string> sz = {"sz"};
  sz.insert(sz.end(), o.SzArgs.begin(), o.SzArgs.end());
  const std::vector<std::string> rz = {TOVRIK_CLI_PATH, "rz", "--dir", o.Dest.string(), "--log", o.History.string()};
  const std::string rzErr = (scratch / "rz.err").string();

  // The sender's end and the receiver's end of the line.
  int szIn = -1, szOut = -1, rzIn = -1, rzOut = -1;
  std::vector<int> mine;  // closed once the children have theirs
  int toSz[2] = {-1, -1}, toRz[2] = {-1, -1};
  std::optional<TSocketPair> szLine, rzLine, direct;
  if (o.Receiver == TReceiverKind::rkCliPipes && !o.Faults) {
    if (pipe2(toSz, O_CLOEXEC) != 0 || pipe2(toRz, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    szIn = toSz[0];
    szOut = toRz[1];
    rzIn = toRz[0];
    rzOut = toSz[1];
    mine = {toSz[0], toSz[1], toRz[0], toRz[1]};
  } else if (!o.Faults) {
    direct.emplace();
    szIn = szOut = direct->A;
    rzIn = rzOut = direct->B;
  } else {
    szLine.emplace();
    rzLine.emplace();
    szIn = szOut = szLine->A;
    rzIn = rzOut = rzLine->A;
  }
  std::optional<TFaultRelay> relay;
  if (o.Faults) relay.emplace(szLine->B, rzLine->B, *o.Faults);

  std::optional<TInProcessReceiver> inProcess;
  std::optional<TChild> cli;
  if (o.Receiver == TReceiverKind::rkInProcess) {
    inProcess.emplace(rzIn, o);
  } else {
    cli.emplace(rz, rzIn, rzOut, "", rzErr);
  }
  TChild sender(sz, szIn, szOut, o.SzDir.string());
  // Only the children hold the line now (the in-process receiver keeps its end).
  for (int fd : mine) close(fd);
  if (direct) {
    direct->CloseA();
    if (cli) direct->CloseB();
  }
  if (szLine) szLine->CloseA();
  if (rzLine && cli) rzLine->CloseA();

  result.SzExit = sender.Wait(o.TimeoutMs);
  if (cli) {
    result.RzExit = cli->Wait(o.TimeoutMs);
    result.RzErr = ReadFile(rzErr);
  } else {
    result.Finish = inProcess->WaitFinish(o.TimeoutMs);
    result.MaxFileErrors = inProcess->MaxErrors();
    inProcess.reset();
  }
  if (relay) result.Faults = relay->Faults(0) + relay->Faults(1);
  return result;
}

}  // namespace tovrik::test
