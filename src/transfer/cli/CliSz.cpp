// tovrik-cli sz [--log FILE] [--escape] [--resume] FILE...
// The program's ZModem sender on standard input and output: the files go, in
// order, to the receiver at the other end (lrzsz's rz, a BBS, tovrik-cli rz).
// One line per file on standard error; exit 0 when the transfer finished with
// code 0, else 1 with the error's text.
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/FdPort.h"
#include "platform/cli/CliCommand.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"

namespace {

using namespace tovrik;

constexpr const char* kUsage = "sz [--log FILE] [--escape] [--resume] FILE...";

int Usage(TCliContext& ctx) {
  ctx.Err << "usage: tovrik-cli " << kUsage << "\n";
  return 2;
}

int SzCommand(TCliContext& ctx) {
  std::vector<std::string> files;
  std::string logFile;
  bool escape = false;
  bool resume = false;
  const auto& a = ctx.Args;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--log") {
      if (i + 1 == a.size()) return Usage(ctx);
      logFile = a[++i];
    } else if (a[i] == "--escape") {
      escape = true;
    } else if (a[i] == "--resume") {
      resume = true;
    } else if (a[i] == "--") {
      files.insert(files.end(), a.begin() + static_cast<long>(i) + 1, a.end());
      break;
    } else if (a[i].starts_with("--")) {
      return Usage(ctx);
    } else {
      files.push_back(a[i]);
    }
  }
  if (files.empty()) return Usage(ctx);

  // A receiver that goes away is a failed transfer, not a killed program.
  std::signal(SIGPIPE, SIG_IGN);

  TFdPort port(0, 1);
  port.SetOpen(true);
  TProtocol protocol;
  TProtocolLog log;
  log.HistoryName = logFile;
  protocol.SetComPort(&port);
  protocol.SetProtocolType(ptZmodem);
  protocol.SetZmodemEscControl(escape);
  protocol.SetZmodemRecover(resume);
  protocol.SetProtocolLog(&log);

  std::mutex m;
  std::condition_variable cv;
  std::optional<int> finish;
  size_t next = 0;
  // The events run on the port's thread: there is no user-interface thread here.
  protocol.OnProtocolNextFile = [&](TCustomProtocol&, std::string& name) {
    if (next < files.size()) name = files[next++];
  };
  protocol.OnProtocolLog = [&](TCustomProtocol& p, uint16_t code) {
    const std::string& name = p.FileName();
    if (code == LogTransmitOk) ctx.Err << name << " " << p.AnnouncedSize() << " sent\n";
    if (code == LogTransmitSkip) ctx.Err << name << " skipped by the receiver\n";
    if (code == LogTransmitFail) ctx.Err << name << " failed\n";
  };
  protocol.OnProtocolFinish = [&](TCustomProtocol&, int code) {
    std::lock_guard lk(m);
    finish = code;
    cv.notify_all();
  };
  protocol.TransmitFiles();
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return finish.has_value(); });
  }
  port.SetOpen(false);  // what is still queued ("OO", the cancel sequence) goes out first
  if (*finish != 0) {
    ctx.Err << "tovrik-cli sz: " << TransferErrorText(*finish) << " (" << *finish << ")\n";
    return 1;
  }
  return 0;
}

TCliCommand sz_reg("sz", kUsage, "send files by ZModem on standard input and output", SzCommand);

}  // namespace
