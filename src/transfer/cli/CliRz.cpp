// tovrik-cli rz [--dir DIR] [--log FILE]: the program's ZModem receiver on
// standard input and output, so that a sender (sz through a pipe pair, socat,
// a BBS door) can drive it. Files go into DIR (the current folder by default)
// as NAME.part until complete, one line per file on standard error, the
// history lines into FILE.
#include <filesystem>
#include <iostream>
#include <string>

#include "config/DownloadFolder.h"
#include "platform/cli/CliCommand.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/cli/CliTransfer.h"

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
  TProtocol protocol;
  protocol.SetDestinationDirectory(dir);
  // Senders on current boards offer 8 KiB subpackets.
  protocol.SetZmodem8K(true);
  // As in the window: NAME.part until the whole file has arrived.
  protocol.SetPartSuffix(kPartSuffix);
  return RunStdioTransfer(protocol, false, "rz", log, ctx.Err);
}

const TCliCommand kRz("rz", kUsage, "receive files by ZModem on standard input and output", Rz);

}  // namespace
