// tovrik-cli sz [--log FILE] [--escape] [--resume] FILE...
// The program's ZModem sender on standard input and output: the files go, in
// order, to the receiver at the other end (lrzsz's rz, a BBS, tovrik-cli rz).
// One line per file on standard error; exit 0 when the transfer finished with
// code 0, else 1 with the error's text.
#include <ostream>
#include <string>
#include <vector>

#include "platform/cli/CliCommand.h"
#include "transfer/ProtocolComponent.h"
#include "transfer/cli/CliTransfer.h"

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

  TProtocol protocol;
  protocol.SetZmodemEscControl(escape);
  protocol.SetZmodemRecover(resume);
  size_t next = 0;
  protocol.OnProtocolNextFile = [&](TCustomProtocol&, std::string& name) {
    if (next < files.size()) name = files[next++];
  };
  return RunStdioTransfer(protocol, true, "sz", logFile, ctx.Err);
}

TCliCommand sz_reg("sz", kUsage, "send files by ZModem on standard input and output", SzCommand);

}  // namespace
