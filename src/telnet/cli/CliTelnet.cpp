// tovrik-cli telnet HOST[:PORT]
// The program's telnet client between the BBS and standard input and output.
#include <iostream>
#include <ostream>

#include "platform/cli/CliCommand.h"
#include "telnet/TelnetRelay.h"

namespace {

constexpr const char* kUsage = "telnet HOST[:PORT]";

int TelnetCommand(tovrik::TCliContext& ctx) {
  if (ctx.Args.size() != 1) {
    ctx.Err << "usage: tovrik-cli " << kUsage << "\n";
    return 2;
  }
  ctx.Out.flush();
  tovrik::TTelnetRelayOptions options;
  options.Address = ctx.Args[0];
  return tovrik::RunTelnetRelay(options, ctx.Err);
}

tovrik::TCliCommand telnet_reg("telnet", kUsage,
                               "talk to a BBS through the program's telnet client on standard input and output",
                               TelnetCommand);

}  // namespace
