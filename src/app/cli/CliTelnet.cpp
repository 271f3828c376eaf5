// tovrik-cli telnet HOST[:PORT] [--rz DIR]
// The program's telnet client between the BBS and standard input and output;
// with --rz the BBS's ZModem sends are received into DIR as the window receives
// them, one line per file on standard error.
#include <iostream>
#include <optional>
#include <ostream>

#include "app/OnlineSession.h"
#include "platform/cli/CliCommand.h"

namespace {

constexpr const char* kUsage = "telnet HOST[:PORT] [--rz DIR]";

int Usage(tovrik::TCliContext& ctx) {
  ctx.Err << "usage: tovrik-cli " << kUsage << "\n";
  return 2;
}

int TelnetCommand(tovrik::TCliContext& ctx) {
  std::string address, dir;
  bool receive = false;
  const auto& a = ctx.Args;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--rz") {
      if (i + 1 == a.size() || receive) return Usage(ctx);
      dir = a[++i];
      receive = true;
    } else if (address.empty() && !a[i].empty()) {
      address = a[i];
    } else {
      return Usage(ctx);
    }
  }
  if (address.empty()) return Usage(ctx);
  ctx.Out.flush();
  return tovrik::RunCall(address, receive ? std::optional<std::string>(dir) : std::nullopt, {}, false, ctx.Err);
}

tovrik::TCliCommand telnet_reg("telnet", kUsage,
                               "talk to a BBS through the program's telnet client on standard input and output; "
                               "with --rz, ZModem downloads land in DIR (one line per file on standard error, "
                               "exit code 3 when one failed)",
                               TelnetCommand);

}  // namespace
