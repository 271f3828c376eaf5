// tovrik-cli rz [--dir DIR] [--log FILE]: the program's ZModem receiver on
// standard input and output, so that a sender (sz through a pipe pair, socat,
// a BBS door) can drive it. Files go into DIR (the current folder by default),
// one line per file on standard error, the history lines into FILE.
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/FdPort.h"
#include "platform/cli/CliCommand.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/ProtocolLog.h"

namespace {

using namespace tovrik;

const char kUsage[] = "rz [--dir DIR] [--log FILE]";

int Rz(TCliContext& ctx) {
  std::string dir;
  std::string log;
  for (size_t i = 0; i < ctx.Args.size(); ++i) {
    const std::string& a = ctx.Args[i];
    if ((a == "--dir" || a == "--log") && i + 1 < ctx.Args.size()) {
      (a == "--dir" ? dir : log) = ctx.Args[++i];
    } else {
      ctx.Err << "usage: tovrik-cli " << kUsage << "\n";
      return 2;
    }
  }
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
    ctx.Err << "tovrik-cli rz: " << dir << " is not a folder\n";
    return 2;
  }
  // The sender going away must end the transfer, not the program.
  std::signal(SIGPIPE, SIG_IGN);

  TFdPort port(0, 1);
  TProtocolLog history;
  TProtocol protocol;
  history.HistoryName = log;
  protocol.SetComPort(&port);
  protocol.SetProtocolType(ptZmodem);
  protocol.SetDestinationDirectory(dir);
  // Senders on current boards offer 8 KiB subpackets.
  protocol.SetZmodem8K(true);
  protocol.SetProtocolLog(&history);

  std::mutex m;
  std::condition_variable cv;
  std::optional<int> finish;
  protocol.OnProtocolLog = [&](TCustomProtocol& p, uint16_t code) {
    const TTransferValues& v = p.Values();
    const std::string status = TransferStatusText(v.TransferStatus);
    switch (code) {
      case LogReceiveOk:
        ctx.Err << v.FileName << ": " << v.BytesDone << " bytes, received\n";
        break;
      case LogReceiveFail:
        ctx.Err << v.FileName << ": " << v.BytesDone << " of " << v.AnnouncedSize << " bytes, failed ("
                << (v.TransferError != 0 ? TransferErrorText(v.TransferError) : status) << ")\n";
        break;
      case LogReceiveSkip:
        ctx.Err << v.FileName << ": " << v.AnnouncedSize << " bytes, skipped (" << status << ")\n";
        break;
      default:
        break;
    }
    ctx.Err.flush();
  };
  protocol.OnProtocolFinish = [&](TCustomProtocol&, int code) {
    std::lock_guard lk(m);
    finish = code;
    cv.notify_all();
  };

  try {
    port.SetOpen(true);
  } catch (const EPortError& e) {
    ctx.Err << "tovrik-cli rz: " << e.what() << "\n";
    return 1;
  }
  protocol.ReceiveFiles();
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return finish.has_value(); });
  }
  port.SetOpen(false);
  if (*finish != 0) {
    const std::string text = TransferErrorText(*finish);
    ctx.Err << "tovrik-cli rz: " << (text.empty() ? "transfer failed" : text) << " (" << *finish << ")\n";
    return 1;
  }
  return 0;
}

const TCliCommand kRz("rz", kUsage, "receive files by ZModem on standard input and output", Rz);

}  // namespace
